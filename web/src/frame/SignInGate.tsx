// Without a user the gate is the page's main content: the one landmark under the title bar.
export function SignInGate() {
  return (
    <main className="sign-in-gate">
      <div className="sign-in-gate-block">
        <h1 className="sign-in-gate-title">请先登录后使用澜岑</h1>
        <p className="sign-in-gate-detail">登录后即可使用音频处理和云端预设。</p>
      </div>
    </main>
  );
}
