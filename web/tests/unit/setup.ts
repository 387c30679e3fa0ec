import { afterEach } from "vitest";

// Files of pure logic run without a simulated page ("@vitest-environment node" at
// their top) and load nothing that renders; the others get the page's set-up.
if (typeof window !== "undefined") {
  await import("@testing-library/jest-dom/vitest");
  const { cleanup, configure } = await import("@testing-library/react");
  const { MotionGlobalConfig } = await import("framer-motion");
  const { removeFakeBridge } = await import("./fake_bridge");

  // Animations finish at once here; what is shown, not how it moves, is under test.
  MotionGlobalConfig.skipAnimations = true;

  // `waitFor` and `findBy…` wait for a state; their bound only ends a hang.
  configure({ asyncUtilTimeout: 60_000 });

  afterEach(() => {
    cleanup();
    removeFakeBridge();
    window.localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });
}
