// Keyboard focus of the page's modal dialogs: opening one moves focus into it, Tab and
// Shift+Tab go round its own controls while it is open, and closing it gives focus
// back to the control that had it before, or, where none did or it is gone or disabled,
// to the dialog's own choice of the next control. Dialogs may stack (the APO failure dialog
// over the install dialog, the install dialog over the first-use guide that opens
// behind it); only the one drawn on top holds the focus, whichever opened last.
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

// The stacking level of a dialog: the z-index of its nearest layer that sets one.
function levelOf(dialog: HTMLElement): number {
  for (let el: HTMLElement | null = dialog; el; el = el.parentElement) {
    const level = parseInt(getComputedStyle(el).zIndex, 10);
    if (!Number.isNaN(level)) return level;
  }
  return 0;
}

// The open dialog drawn on top: the highest level, and on one level the later in the page.
function topmost(): HTMLElement | undefined {
  const drawnAbove = (a: HTMLElement, b: HTMLElement) => {
    const [la, lb] = [levelOf(a), levelOf(b)];
    return la !== lb ? la > lb : (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  };
  return open.reduce<HTMLElement | undefined>(
    (top, dialog) => (top === undefined || drawnAbove(dialog, top) ? dialog : top),
    undefined,
  );
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.closest("[hidden], [inert]") === null);
}

function focusInside(root: HTMLElement, last = false) {
  const items = focusables(root);
  (items.length === 0 ? root : last ? items[items.length - 1] : items[0]).focus({ preventScroll: true });
}

// Whether the focus can be given back to an element: the body is nobody's control.
function takesFocus(el: HTMLElement | null): el is HTMLElement {
  return (
    el !== null &&
    el !== document.body &&
    el.isConnected &&
    !el.matches(":disabled") &&
    el.closest("[hidden], [inert]") === null
  );
}

// `root` is the element with the role "dialog"; it takes tabIndex -1 so that a dialog
// without controls can still hold the focus. `fallback` names the control that takes
// the focus on closing when no control of the page opened the dialog.
export function useModalFocus(
  root: RefObject<HTMLElement | null>,
  active: boolean,
  fallback?: () => HTMLElement | null,
) {
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;
  useEffect(() => {
    const dialog = root.current;
    if (!active || !dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(dialog);
    // A dialog with a form starts at its first field, so typing can begin at once. One
    // that opens behind another waits until it is on top.
    const field = focusables(dialog).find((el) => el instanceof HTMLInputElement);
    if (topmost() === dialog && !dialog.contains(document.activeElement)) {
      if (field) field.focus({ preventScroll: true });
      else focusInside(dialog);
    }

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || topmost() !== dialog) return;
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
      if (topmost() !== dialog) return;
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
      const top = topmost();
      if (takesFocus(opener) && (top === undefined || top.contains(opener))) opener.focus({ preventScroll: true });
      else if (top !== undefined) focusInside(top);
      else {
        const next = fallbackRef.current?.() ?? null;
        if (takesFocus(next)) next.focus({ preventScroll: true });
      }
    };
  }, [root, active]);
}
