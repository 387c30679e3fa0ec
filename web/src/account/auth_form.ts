// Checks of the account form, before anything is sent.

export type AuthMode = "login" | "register";

export interface RegistrationFields {
  email: string;
  code: string;
  password: string;
  confirmation: string;
}

export function validateLogin(email: string, password: string): string | null {
  if (email.trim() === "" || password === "") return "请填写邮箱和密码。";
  return null;
}

export function validateRegistration(fields: RegistrationFields): string | null {
  if (fields.email.trim() === "") return "请填写邮箱。";
  if (!/^[0-9]{6}$/.test(fields.code.trim())) return "请填写 6 位邮箱验证码。";
  if (fields.password.length < 8) return "密码至少需要 8 位。";
  if (fields.confirmation !== fields.password) return "两次输入的密码不一致。";
  return null;
}

export function validateSendCode(email: string): string | null {
  return email.trim() === "" ? "请先填写邮箱。" : null;
}

// The code field keeps decimal digits only, at most six.
export function sanitizeCode(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

export function sendCodeLabel(countdown: number): string {
  return countdown > 0 ? `${countdown}s` : "发送验证码";
}
