// Lint for the page's TypeScript: the language's own and typescript-eslint's
// recommended rules, and React's two rules of hooks. The compiler-oriented rules
// of the hooks plugin stay off: the page keeps the latest callback in a ref
// written during render on purpose, which those rules reject.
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
);
