import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterEach } from "vitest";
import { removeFakeBridge } from "./fake_bridge";

// Animations finish at once here; what is shown, not how it moves, is under test.
MotionGlobalConfig.skipAnimations = true;

afterEach(() => {
  cleanup();
  removeFakeBridge();
  window.localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
