import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthDialog } from "../../src/account/AuthDialog";
import type { AuthUser } from "../../src/account/auth_types";
import { deferred, flush, installFakeBridge, type Route } from "./fake_bridge";

const USER: AuthUser = { id: "u1", email: "player@example.com", createdAt: "2026-01-01T00:00:00Z" };

function renderDialog(props: Partial<Parameters<typeof AuthDialog>[0]> = {}) {
  const onAuthChange = vi.fn();
  const onClose = vi.fn();
  const view = render(<AuthDialog open dismissible={false} onClose={onClose} onAuthChange={onAuthChange} {...props} />);
  return { ...view, onAuthChange, onClose };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const submit = () => fireEvent.click(document.querySelector("button[type=submit]")!);

afterEach(() => {
  vi.useRealTimers();
});

describe("registration form", () => {
  it("keeps only six digits in the code field", () => {
    renderDialog();
    click("注册");
    type("邮箱验证码", "12ab3456789");
    expect(field("邮箱验证码").value).toBe("123456");
  });

  it("refuses a five-digit code and sends nothing", async () => {
    const bridge = installFakeBridge({});
    renderDialog();
    click("注册");
    type("邮箱", "a@b.cn");
    type("邮箱验证码", "12345");
    type("密码", "12345678");
    type("确认密码", "12345678");
    submit();
    await act(flush);
    expect(screen.getByText("请填写 6 位邮箱验证码。")).toBeInTheDocument();
    expect(bridge.calls).toEqual([]);
  });

  it("sends the e-mail and code trimmed and the password as typed, storing the token before reporting", async () => {
    let tokenAtReport: string | null = "unset";
    const bridge = installFakeBridge({ email_register: () => ({ token: "tok-new", user: USER }) });
    const onAuthChange = vi.fn(() => {
      tokenAtReport = window.localStorage.getItem("zorvelin.auth.token");
    });
    renderDialog({ onAuthChange });
    click("注册");
    type("邮箱", "  a@b.cn ");
    type("邮箱验证码", "123456");
    type("密码", " pass word ");
    type("确认密码", " pass word ");
    submit();
    await act(flush);
    expect(bridge.calls).toEqual([
      { cmd: "email_register", args: { email: "a@b.cn", code: "123456", password: " pass word " } },
    ]);
    expect(onAuthChange).toHaveBeenCalledWith(USER);
    expect(tokenAtReport).toBe("tok-new");
    expect(screen.getByRole("dialog", { name: "账户" })).toHaveTextContent("player@example.com");
  });

  it("shows the service's text unchanged when sign-in fails, and the fallback otherwise", async () => {
    let answer: unknown = "登录失败：邮箱或密码错误";
    installFakeBridge({ email_login: () => Promise.reject(answer) });
    const { onAuthChange } = renderDialog();
    type("邮箱", "a@b.cn");
    type("密码", "secret-1");
    submit();
    await act(flush);
    expect(screen.getByText("登录失败：邮箱或密码错误")).toBeInTheDocument();
    answer = { code: "odd" };
    submit();
    await act(flush);
    expect(screen.getByText("登录失败，请稍后再试。")).toBeInTheDocument();
    expect(onAuthChange).not.toHaveBeenCalled();
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBeNull();
  });

  it("a sign-in whose token cannot be kept fails with that error's text and reports nobody", async () => {
    installFakeBridge({ email_login: () => ({ token: "tok-new", user: USER }) });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("存储空间已满");
    });
    try {
      const { onAuthChange } = renderDialog();
      type("邮箱", "a@b.cn");
      type("密码", "secret-1");
      submit();
      await act(flush);
      expect(screen.getByText("存储空间已满")).toBeInTheDocument();
      expect(onAuthChange).not.toHaveBeenCalled();
      expect(screen.getByRole("dialog", { name: "登录" })).toBeInTheDocument();
    } finally {
      setItem.mockRestore();
    }
  });

  it("switching the mode clears password and code but keeps the e-mail", () => {
    renderDialog();
    click("注册");
    type("邮箱", "a@b.cn");
    type("邮箱验证码", "123456");
    type("密码", "12345678");
    type("确认密码", "12345678");
    click("登录");
    click("注册");
    expect(field("邮箱").value).toBe("a@b.cn");
    expect(field("邮箱验证码").value).toBe("");
    expect(field("密码").value).toBe("");
    expect(field("确认密码").value).toBe("");
  });

  it("a blank e-mail refuses to send a code", async () => {
    const bridge = installFakeBridge({});
    renderDialog();
    click("注册");
    type("邮箱", "   ");
    click("发送验证码");
    await act(flush);
    expect(screen.getByText("请先填写邮箱。")).toBeInTheDocument();
    expect(bridge.calls).toEqual([]);
  });
});

describe("send-code countdown", () => {
  it("counts down from 60s once a second and offers the button again after 1s", async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ email_send_code: () => true });
    renderDialog();
    click("注册");
    type("邮箱", " a@b.cn ");
    click("发送验证码");
    await act(flush);
    expect(bridge.calls).toEqual([{ cmd: "email_send_code", args: { email: "a@b.cn" } }]);
    expect(screen.getByText("验证码已发送，30 分钟内有效。")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "60s" })).toBeDisabled();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole("button", { name: "59s" })).toBeDisabled();
    act(() => vi.advanceTimersByTime(58_000));
    expect(screen.getByRole("button", { name: "1s" })).toBeDisabled();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole("button", { name: "发送验证码" })).toBeEnabled();
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByRole("button", { name: "发送验证码" })).toBeEnabled();
  });

  it("a failed send starts no countdown and shows the fallback for a non-text failure", async () => {
    installFakeBridge({ email_send_code: () => Promise.reject(7) });
    renderDialog();
    click("注册");
    type("邮箱", "a@b.cn");
    click("发送验证码");
    await act(flush);
    expect(screen.getByText("发送失败，请稍后再试。")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "发送验证码" })).toBeEnabled();
  });
});

describe("token check and sign-out", () => {
  it("a rejected token is removed and reported as null", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "old");
    const bridge = installFakeBridge({ auth_me: () => null });
    const { onAuthChange } = renderDialog();
    await act(flush);
    expect(bridge.calls).toEqual([{ cmd: "auth_me", args: { token: "old" } }]);
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBeNull();
    expect(onAuthChange).toHaveBeenCalledExactlyOnceWith(null);
  });

  it("a failing check changes nothing", async () => {
    window.localStorage.setItem("zorvelin.auth.token", "old");
    installFakeBridge({ auth_me: () => Promise.reject("获取账户失败：offline") });
    const { onAuthChange } = renderDialog();
    await act(flush);
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBe("old");
    expect(onAuthChange).not.toHaveBeenCalled();
    expect(screen.queryByText("获取账户失败：offline")).toBeNull();
  });

  const signOutCases: [string, Route][] = [
    ["the service answers", () => null],
    ["the service is unreachable", () => Promise.reject("退出登录失败：offline")],
  ];
  it.each(signOutCases)("signs out in order when %s", async (_name, logout) => {
    window.localStorage.setItem("zorvelin.auth.token", "tok-1");
    const order: string[] = [];
    const pendingLogout = deferred<void>();
    installFakeBridge({
      auth_me: () => USER,
      auth_logout: (args) => {
        order.push(`auth_logout ${String(args.token)}`);
        return pendingLogout.promise.then(() => logout(args));
      },
    });
    const onAuthChange = vi.fn((user: AuthUser | null) => {
      order.push(`report ${user ? user.email : "null"} token=${window.localStorage.getItem("zorvelin.auth.token")}`);
    });
    renderDialog({ onAuthChange, dismissible: true });
    await act(flush);
    click("退出登录");
    await act(flush);
    // Nothing is removed before the logout call has returned.
    expect(window.localStorage.getItem("zorvelin.auth.token")).toBe("tok-1");
    await act(async () => pendingLogout.resolve());
    await act(flush);
    expect(order).toEqual(["report player@example.com token=tok-1", "auth_logout tok-1", "report null token=null"]);
    expect(screen.getByText("已退出登录。")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "登录" })).toBeInTheDocument();
  });

  // The check's answer comes after the page has moved on: the one asked about a token
  // that is gone changes nothing.
  const staleCases: [string, unknown][] = [
    ["an account", USER],
    ["null", null],
  ];
  it.each(staleCases)(
    "a check answering %s after the user signed out and another token came changes nothing",
    async (_name, answer) => {
      window.localStorage.setItem("zorvelin.auth.token", "tok-1");
      const late = deferred<unknown>();
      let checks = 0;
      installFakeBridge({ auth_me: () => (++checks === 1 ? USER : late.promise), auth_logout: () => null });
      const view = renderDialog({ dismissible: true });
      await act(flush);
      view.rerender(<AuthDialog open={false} dismissible onClose={view.onClose} onAuthChange={view.onAuthChange} />);
      view.rerender(<AuthDialog open dismissible onClose={view.onClose} onAuthChange={view.onAuthChange} />);
      await act(flush);
      click("退出登录");
      await act(flush);
      window.localStorage.setItem("zorvelin.auth.token", "tok-2");
      await act(async () => late.resolve(answer));
      await act(flush);
      expect(checks).toBe(2);
      expect(view.onAuthChange.mock.calls).toEqual([[USER], [null]]);
      expect(window.localStorage.getItem("zorvelin.auth.token")).toBe("tok-2");
      expect(screen.getByRole("dialog", { name: "登录" })).toBeInTheDocument();
    },
  );

  it("closing clears the message, code and passwords but keeps the e-mail and mode", async () => {
    installFakeBridge({});
    const view = renderDialog();
    click("注册");
    type("邮箱", "a@b.cn");
    type("邮箱验证码", "123");
    type("密码", "x");
    submit();
    expect(screen.getByText("请填写 6 位邮箱验证码。")).toBeInTheDocument();
    view.rerender(<AuthDialog open={false} onClose={view.onClose} onAuthChange={view.onAuthChange} />);
    view.rerender(<AuthDialog open onClose={view.onClose} onAuthChange={view.onAuthChange} />);
    await act(flush);
    expect(await screen.findByRole("dialog", { name: "注册" })).toBeInTheDocument();
    expect(field("邮箱").value).toBe("a@b.cn");
    expect(field("邮箱验证码").value).toBe("");
    expect(field("密码").value).toBe("");
    expect(screen.queryByText("请填写 6 位邮箱验证码。")).toBeNull();
  });

  it("a dismissible dialog closes from its button and the overlay; an undismissible one has neither", () => {
    const view = renderDialog({ dismissible: true });
    click("关闭");
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(view.onClose).toHaveBeenCalledTimes(2);
    view.rerender(<AuthDialog open dismissible={false} onClose={view.onClose} onAuthChange={view.onAuthChange} />);
    expect(screen.queryByRole("button", { name: "关闭" })).toBeNull();
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(view.onClose).toHaveBeenCalledTimes(2);
  });
});
