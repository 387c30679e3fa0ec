// Lint for the page's TypeScript: the language's own and typescript-eslint's
// recommended rules, React's two rules of hooks, and commands only through the typed
// map; the language's own for the injected bridge script and the end-to-end harness.
// The compiler-oriented rules of the hooks plugin stay off: the page keeps the latest
// callback in a ref written during render on purpose, which those rules reject.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // The page calls the native side through the typed command map of src/shell/commands.ts,
  // where a misspelt name or argument key fails to compile; the bridge's untyped invoke
  // stays inside src/shell.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/shell/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/shell/bridge"],
              importNames: ["invoke"],
              message: "Call commands with invokeCommand from shell/commands.",
            },
          ],
        },
      ],
    },
  },
  // The script the shell injects: plain ES2019, run as a classic script in the page.
  {
    files: ["injected/bridge.js"],
    extends: [js.configs.recommended],
    languageOptions: {
      ecmaVersion: 2019,
      sourceType: "script",
      // globalThis only as the fallback host where there is no window.
      globals: { window: "readonly", document: "readonly", console: "readonly", globalThis: "readonly" },
    },
  },
  // The end-to-end harness and its tests run in Node; the functions they hand to the
  // browser to evaluate run in the page, with its globals.
  {
    files: ["**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: {
      sourceType: "module",
      globals: {
        process: "readonly",
        console: "readonly",
        Buffer: "readonly",
        URL: "readonly",
        setTimeout: "readonly",
        clearTimeout: "readonly",
        setInterval: "readonly",
        clearInterval: "readonly",
        window: "readonly",
        document: "readonly",
        getComputedStyle: "readonly",
        innerWidth: "readonly",
        innerHeight: "readonly",
        localStorage: "readonly",
        sessionStorage: "readonly",
        requestAnimationFrame: "readonly",
      },
    },
  },
);
