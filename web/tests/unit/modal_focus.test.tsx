import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { useModalFocus } from "../../src/page/modal_focus";

function Dialog({ name, children }: { name: string; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref, true);
  return (
    <div ref={ref} role="dialog" aria-label={name} tabIndex={-1}>
      {children}
    </div>
  );
}

// An install dialog that can open a failure dialog above itself, as the APO dialogs do.
function Stack() {
  const [lower, setLower] = useState(false);
  const [upper, setUpper] = useState(false);
  return (
    <>
      <button onClick={() => setLower(true)}>open</button>
      {lower && (
        <Dialog name="lower">
          <button onClick={() => setUpper(true)}>above</button>
          <button onClick={() => setLower(false)}>close lower</button>
        </Dialog>
      )}
      {upper && (
        <Dialog name="upper">
          <button>first</button>
          <button onClick={() => setUpper(false)}>close upper</button>
        </Dialog>
      )}
    </>
  );
}

const focused = () => document.activeElement?.textContent;
const press = (key: string, shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key, shiftKey });

describe("modal focus", () => {
  it("moves in on opening, wraps at both ends in the topmost dialog only, and goes back on closing", () => {
    render(<Stack />);
    const open = screen.getByRole("button", { name: "open" });
    open.focus();
    fireEvent.click(open);
    expect(focused()).toBe("above");
    press("Tab", true);
    expect(focused()).toBe("close lower");
    press("Tab");
    expect(focused()).toBe("above");

    fireEvent.click(screen.getByRole("button", { name: "above" }));
    expect(focused()).toBe("first");
    press("Tab", true);
    expect(focused()).toBe("close upper");
    press("Tab");
    expect(focused()).toBe("first");
    // Focus pushed behind the top dialog comes back into it.
    act(() => screen.getByRole("button", { name: "close lower" }).focus());
    expect(focused()).toBe("first");

    fireEvent.click(screen.getByRole("button", { name: "close upper" }));
    expect(focused()).toBe("above");
    fireEvent.click(screen.getByRole("button", { name: "close lower" }));
    expect(focused()).toBe("open");
  });
});
