import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    globals: true,
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    css: false,
    // Tests wait for states, never for a time; these bounds only end a hung test,
    // and lie far beyond what the slowest loaded machine needs.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
