import { readdirSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

// The program embeds the page by these exact names: index.html, the stylesheet and
// both script modules refer to one another by them, so they are fixed here.
const ENTRY_MODULE = "assets/index-z_NdAq_y.js";
const WINDOW_MODULE = "assets/window-3HdwBWkX.js";
const STYLESHEET = "assets/index-DpM170vt.css";
const FONT_FILES: Record<string, string> = {
  "inter-cyrillic-ext-wght-normal.woff2": "assets/inter-cyrillic-ext-wght-normal-BOeWTOD4.woff2",
  "inter-cyrillic-wght-normal.woff2": "assets/inter-cyrillic-wght-normal-DqGufNeO.woff2",
  "inter-greek-ext-wght-normal.woff2": "assets/inter-greek-ext-wght-normal-DlzME5K_.woff2",
  "inter-greek-wght-normal.woff2": "assets/inter-greek-wght-normal-CkhJZR-_.woff2",
  "inter-latin-ext-wght-normal.woff2": "assets/inter-latin-ext-wght-normal-DO1Apj_S.woff2",
  "inter-latin-wght-normal.woff2": "assets/inter-latin-wght-normal-Dx4kXJAl.woff2",
  "inter-vietnamese-wght-normal.woff2": "assets/inter-vietnamese-wght-normal-CBcvBZtf.woff2",
};
const EXPECTED_FILES = [
  "index.html",
  "zorvelin.svg",
  ENTRY_MODULE,
  WINDOW_MODULE,
  STYLESHEET,
  ...Object.values(FONT_FILES),
];

// Chromium 102 is the web engine of the oldest desktop shell we ship on.
const TARGET = ["chrome102"];

const here = fileURLToPath(new URL(".", import.meta.url));
const outDir = join(here, "dist");

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [relative(outDir, full).split(sep).join("/")];
  });
}

// Anything the program does not embed by name would be unreachable: fail the build instead.
function exactOutput(): Plugin {
  return {
    name: "zorvelin-exact-output",
    apply: "build",
    closeBundle() {
      const found = listFiles(outDir).sort();
      const wanted = [...EXPECTED_FILES].sort();
      const extra = found.filter((f) => !wanted.includes(f));
      const missing = wanted.filter((f) => !found.includes(f));
      if (extra.length || missing.length) {
        throw new Error(`page build output differs: extra [${extra.join(", ")}], missing [${missing.join(", ")}]`);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), exactOutput()],
  resolve: {
    alias: { "@inter-files": join(here, "node_modules/@fontsource-variable/inter/files") },
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    target: TARGET,
    cssTarget: TARGET,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_MODULE,
        chunkFileNames: (chunk) => (chunk.name === "window" ? WINDOW_MODULE : `assets/unexpected-${chunk.name}.js`),
        assetFileNames: (asset) => {
          const name = (asset.names && asset.names[0]) || "";
          if (name.endsWith(".css")) return STYLESHEET;
          return FONT_FILES[name] ?? `assets/unexpected-${name}`;
        },
      },
    },
  },
});
