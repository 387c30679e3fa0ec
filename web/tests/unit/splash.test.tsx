import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../../src/App";

afterEach(() => vi.useRealTimers());

describe("start screen", () => {
  it("leaves after 2300 ms", async () => {
    vi.useFakeTimers();
    render(<App />);
    act(() => vi.advanceTimersByTime(2299));
    expect(screen.getByTestId("splash")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByTestId("splash")).toBeNull();
  });

  it("leaves at once on a click and never comes back", async () => {
    vi.useFakeTimers();
    render(<App />);
    fireEvent.click(screen.getByTestId("splash"));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByTestId("splash")).toBeNull();
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByTestId("splash")).toBeNull();
  });
});
