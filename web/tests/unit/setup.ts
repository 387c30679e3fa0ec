import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach } from "vitest";
import { removeFakeBridge } from "./fake_bridge";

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
