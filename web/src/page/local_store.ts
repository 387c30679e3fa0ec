// Local storage that never throws: reads of an unreachable store give null and
// writes are fire-and-forget, unless the caller needs to know (writeStrict).

export function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or blocked store only loses the saved copy.
  }
}

export function writeStrict(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

export function removeItem(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing stored that could be removed.
  }
}
