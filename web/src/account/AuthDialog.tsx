import { AnimatePresence, motion } from "framer-motion";
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { isInShell } from "../shell/bridge";
import { invokeCommand } from "../shell/commands";
import { useModalFocus } from "../page/modal_focus";
import { readErrorText } from "../shell/command_errors";
import type { AuthSession, AuthUser } from "./auth_types";
import {
  type AuthMode,
  sanitizeCode,
  sendCodeLabel,
  validateLogin,
  validateRegistration,
  validateSendCode,
} from "./auth_form";
import { isStoredToken, readStoredToken, removeStoredToken, storeToken } from "./token_store";

export interface AuthDialogProps {
  open: boolean;
  dismissible?: boolean;
  onClose: () => void;
  onAuthChange: (user: AuthUser | null) => void;
}

export function AuthDialog({ open, dismissible = true, onClose, onAuthChange }: AuthDialogProps) {
  const [mode, setMode] = useState<AuthMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [code, setCode] = useState("");
  const [user, setUser] = useState<AuthUser | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const reportRef = useRef(onAuthChange);
  reportRef.current = onAuthChange;
  const cardRef = useRef<HTMLDivElement>(null);
  const codeRef = useRef<HTMLInputElement>(null);
  useModalFocus(cardRef, open);

  useEffect(() => {
    if (!open) {
      setMessage(null);
      setCode("");
      setPassword("");
      setConfirmation("");
      return;
    }
    const token = readStoredToken();
    if (token === "" || !isInShell()) return;
    // Applied even if the dialog closes meanwhile: the answer is about the account, not the view.
    invokeCommand("auth_me", { token }).then(
      (me) => {
        if (!isStoredToken(token)) return;
        if (me) {
          setUser(me);
          setEmail(me.email);
          reportRef.current(me);
        } else {
          removeStoredToken();
          reportRef.current(null);
        }
      },
      () => {},
    );
  }, [open]);

  // One interval for the whole countdown, not one per second.
  const counting = countdown > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = window.setInterval(() => setCountdown((left) => Math.max(0, left - 1)), 1000);
    return () => window.clearInterval(timer);
  }, [counting]);

  const switchMode = (next: AuthMode) => {
    setMode(next);
    setMessage(null);
    setCode("");
    setPassword("");
    setConfirmation("");
  };

  const sendCode = async () => {
    const refusal = validateSendCode(email);
    if (refusal) {
      setMessage(refusal);
      return;
    }
    // The button turns disabled now and stays so through the countdown; the code is
    // what comes next.
    codeRef.current?.focus();
    setBusy(true);
    setMessage(null);
    try {
      await invokeCommand("email_send_code", { email: email.trim() });
      setCountdown(60);
      setMessage("验证码已发送，30 分钟内有效。");
    } catch (error) {
      setMessage(readErrorText(error, "发送失败，请稍后再试。"));
    } finally {
      setBusy(false);
    }
  };

  const signedIn = (session: AuthSession, done: string) => {
    storeToken(session.token);
    setUser(session.user);
    setEmail(session.user.email);
    setMessage(done);
    reportRef.current(session.user);
  };

  const submit = async () => {
    const isLogin = mode === "login";
    const refusal = isLogin
      ? validateLogin(email, password)
      : validateRegistration({ email, code, password, confirmation });
    if (refusal) {
      setMessage(refusal);
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const session = isLogin
        ? await invokeCommand("email_login", { email: email.trim(), password })
        : await invokeCommand("email_register", { email: email.trim(), code: code.trim(), password });
      signedIn(session, isLogin ? "登录成功。" : "注册成功。");
    } catch (error) {
      setMessage(readErrorText(error, isLogin ? "登录失败，请稍后再试。" : "注册失败，请稍后再试。"));
    } finally {
      setBusy(false);
    }
  };

  const signOut = async () => {
    const token = readStoredToken();
    if (token !== "") {
      try {
        await invokeCommand("auth_logout", { token });
      } catch {
        // Signing out always completes on the page.
      }
    }
    removeStoredToken();
    setUser(null);
    setMessage("已退出登录。");
    reportRef.current(null);
  };

  const title = user ? "账户" : mode === "login" ? "登录" : "注册";
  const isRegister = mode === "register";

  return (
    <AnimatePresence>
      {open && (
        <motion.div
          className={user ? "auth-overlay without-fields" : "auth-overlay"}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.18 }}
          onMouseDown={(event) => {
            if (!dismissible || event.target !== event.currentTarget) return;
            // The press would take the focus from the opener it has just been given back to.
            event.preventDefault();
            onClose();
          }}
        >
          <motion.div
            ref={cardRef}
            className="auth-card"
            role="dialog"
            tabIndex={-1}
            aria-modal="true"
            aria-label={title}
            initial={{ opacity: 0, y: 8, scale: 0.98 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 8, scale: 0.98 }}
            transition={{ duration: 0.22, ease: [0.22, 1, 0.36, 1] }}
          >
            <div className="auth-header">
              <div>
                <div className="auth-caption">澜岑账户</div>
                <h2 className="auth-title">{title}</h2>
              </div>
              {dismissible && (
                <button type="button" className="round-close auth-close" aria-label="关闭" onClick={onClose}>
                  <X size={16} strokeWidth={1.7} />
                </button>
              )}
            </div>
            {user ? (
              <div className="auth-account">
                <div className="auth-account-box">
                  <div className="auth-label">当前账号</div>
                  <div className="auth-account-email">{user.email}</div>
                </div>
                <p className="auth-note">登录后可以把预设保存到云端。</p>
                <button type="button" className="auth-signout" onClick={() => void signOut()}>
                  退出登录
                </button>
              </div>
            ) : (
              <form
                className="auth-form"
                // The page's own rules decide what is sent; the browser's checks of the
                // e-mail field would refuse addresses the service may still accept.
                noValidate
                onSubmit={(event) => {
                  event.preventDefault();
                  if (!busy) void submit();
                }}
              >
                <div className="auth-modes" role="group" aria-label="登录或注册">
                  <button
                    type="button"
                    className={mode === "login" ? "auth-mode active" : "auth-mode"}
                    aria-pressed={mode === "login"}
                    onClick={() => switchMode("login")}
                  >
                    登录
                  </button>
                  <button
                    type="button"
                    className={isRegister ? "auth-mode active" : "auth-mode"}
                    aria-pressed={isRegister}
                    onClick={() => switchMode("register")}
                  >
                    注册
                  </button>
                </div>
                <label className="auth-field">
                  <span className="auth-label">邮箱</span>
                  <input
                    className="auth-input"
                    type="email"
                    autoComplete="email"
                    placeholder="name@example.com"
                    value={email}
                    onChange={(event) => setEmail(event.target.value)}
                  />
                </label>
                {isRegister && (
                  <label className="auth-field">
                    <span className="auth-label">邮箱验证码</span>
                    <span className="auth-code-row">
                      <input
                        ref={codeRef}
                        className="auth-input auth-code"
                        inputMode="numeric"
                        autoComplete="one-time-code"
                        placeholder="6 位验证码"
                        value={code}
                        onChange={(event) => setCode(sanitizeCode(event.target.value))}
                      />
                      <button
                        type="button"
                        className="auth-send"
                        disabled={busy || countdown > 0}
                        onClick={() => void sendCode()}
                      >
                        {sendCodeLabel(countdown)}
                      </button>
                    </span>
                  </label>
                )}
                <label className="auth-field">
                  <span className="auth-label">密码</span>
                  <input
                    className="auth-input"
                    type="password"
                    autoComplete={isRegister ? "new-password" : "current-password"}
                    placeholder={isRegister ? "至少 8 位" : "请输入密码"}
                    value={password}
                    onChange={(event) => setPassword(event.target.value)}
                  />
                </label>
                {isRegister && (
                  <label className="auth-field">
                    <span className="auth-label">确认密码</span>
                    <input
                      className="auth-input"
                      type="password"
                      autoComplete="new-password"
                      placeholder="再次输入密码"
                      value={confirmation}
                      onChange={(event) => setConfirmation(event.target.value)}
                    />
                  </label>
                )}
                {message !== null && <p className="auth-message">{message}</p>}
                <button type="submit" className="auth-submit" disabled={busy}>
                  {busy ? "处理中…" : isRegister ? "注册" : "登录"}
                </button>
                <p className="auth-hint">{isRegister ? "注册需要邮箱验证码验证邮箱。" : "还没有账号？切换到注册。"}</p>
              </form>
            )}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
