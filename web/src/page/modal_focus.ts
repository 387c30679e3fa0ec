// Keyboard focus of the page's modal dialogs: opening one moves focus into it, Tab and
// Shift+Tab go round its own controls while it is open, and closing it gives focus
// back to the control that had it before, or, where none did or it is gone or disabled,
// to the dialog's own choice of the next control. Dialogs may stack (the APO failure dialog
// over the install dialog); only the topmost one holds the focus.
import { type RefObject, useEffect, useRef } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

const open: HTMLElement[] = [];

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.closest("[hidden], [inert]") === null);
}

function focusInside(root: HTMLElement, last = false) {
  const items = focusables(root);
  (items.length === 0 ? root : last ? items[items.length - 1] : items[0]).focus({ preventScroll: true });
}

// Whether the focus can be given back to an element: the body is nobody's control.
function takesFocus(el: HTMLElement | null): el is HTMLElement {
  return el !== null && el !== document.body && el.isConnected && !el.matches(":disabled") && el.closest("[hidden], [inert]") === null;
}

// `root` is the element with the role "dialog"; it takes tabIndex -1 so that a dialog
// without controls can still hold the focus. `fallback` names the control that takes
// the focus on closing when no control of the page opened the dialog.
export function useModalFocus(root: RefObject<HTMLElement | null>, active: boolean, fallback?: () => HTMLElement | null) {
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;
  useEffect(() => {
    const dialog = root.current;
    if (!active || !dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(dialog);
    // A dialog with a form starts at its first field, so typing can begin at once.
    const field = focusables(dialog).find((el) => el instanceof HTMLInputElement);
    if (!dialog.contains(document.activeElement)) {
      if (field) field.focus({ preventScroll: true });
      else focusInside(dialog);
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || open[open.length - 1] !== dialog) return;
      const items = focusables(dialog);
      const current = document.activeElement;
      const first = items[0];
      const last = items[items.length - 1];
      const leaving =
        items.length === 0 ||
        !dialog.contains(current) ||
        current === dialog ||
        (event.shiftKey ? current === first : current === last);
      if (!leaving) return;
      event.preventDefault();
      if (items.length === 0) dialog.focus({ preventScroll: true });
      else (event.shiftKey ? last : first).focus({ preventScroll: true });
    };
    // Focus moved behind the dialog by other means (a click, a script) comes back.
    const onFocusIn = (event: FocusEvent) => {
      if (open[open.length - 1] !== dialog) return;
      if (event.target instanceof Node && !dialog.contains(event.target)) focusInside(dialog);
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn);

    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn);
      open.splice(open.indexOf(dialog), 1);
      const focus = document.activeElement;
      const lost = focus === null || focus === document.body || dialog.contains(focus);
      if (!lost) return;
      if (takesFocus(opener)) opener.focus({ preventScroll: true });
      else if (open.length > 0) focusInside(open[open.length - 1]);
      else {
        const next = fallbackRef.current?.() ?? null;
        if (takesFocus(next)) next.focus({ preventScroll: true });
      }
    };
  }, [root, active]);
}
