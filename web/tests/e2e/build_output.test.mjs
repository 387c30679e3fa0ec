// The production build is embedded by name: check its files and the page shell.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const DIST = fileURLToPath(new URL("../../dist", import.meta.url));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [relative(DIST, full)];
  });
}

const FONT_SIZES = {
  "assets/inter-cyrillic-ext-wght-normal-BOeWTOD4.woff2": 25960,
  "assets/inter-cyrillic-wght-normal-DqGufNeO.woff2": 18748,
  "assets/inter-greek-ext-wght-normal-DlzME5K_.woff2": 11232,
  "assets/inter-greek-wght-normal-CkhJZR-_.woff2": 18996,
  "assets/inter-latin-ext-wght-normal-DO1Apj_S.woff2": 85068,
  "assets/inter-latin-wght-normal-Dx4kXJAl.woff2": 48256,
  "assets/inter-vietnamese-wght-normal-CBcvBZtf.woff2": 10252,
};

describe("page build output", () => {
  it("holds exactly the twelve embedded files", () => {
    assert.deepEqual(files(DIST).sort(), [
      "assets/index-DpM170vt.css",
      "assets/index-z_NdAq_y.js",
      ...Object.keys(FONT_SIZES),
      "assets/window-3HdwBWkX.js",
      "index.html",
      "zorvelin.svg",
    ].sort());
  });

  it("carries the seven Inter Variable subsets of the pinned release", () => {
    for (const [name, size] of Object.entries(FONT_SIZES)) assert.equal(statSync(join(DIST, name)).size, size, name);
  });

  it("has the page shell in the order the program relies on, with no inline script or style", () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const order = [
      '<html lang="zh-CN">',
      '<meta charset="UTF-8"',
      '<link rel="icon" type="image/svg+xml" href="/zorvelin.svg"',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0"',
      '<meta name="theme-color" content="#F5F5F7"',
      "<title>澜岑</title>",
      '<script type="module" crossorigin src="/assets/index-z_NdAq_y.js"></script>',
      '<link rel="stylesheet" crossorigin href="/assets/index-DpM170vt.css">',
      '<div id="root"></div>',
    ];
    let at = -1;
    for (const part of order) {
      const next = html.indexOf(part);
      assert.ok(next > at, `${part} in order`);
      at = next;
    }
    assert.equal(html.match(/<script/g).length, 1);
    assert.doesNotMatch(html, /<style|style=/);
  });

  it("loads the window module separately, sharing the entry module's bindings", () => {
    const entry = readFileSync(join(DIST, "assets/index-z_NdAq_y.js"), "utf8");
    const windowModule = readFileSync(join(DIST, "assets/window-3HdwBWkX.js"), "utf8");
    assert.match(entry, /import\(`\.\/window-3HdwBWkX\.js`\)|import\("\.\/window-3HdwBWkX\.js"\)/);
    assert.match(windowModule, /from"\.\/index-z_NdAq_y\.js"/);
    assert.doesNotMatch(entry, /plugin:window\|toggle_maximize/);
  });

  it("declares the font faces first, in subset order", () => {
    const css = readFileSync(join(DIST, "assets/index-DpM170vt.css"), "utf8");
    const faces = [...css.matchAll(/@font-face\{[^}]*url\(\/assets\/inter-([a-z-]+)-wght-normal/g)].map((m) => m[1]);
    assert.deepEqual(faces, ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"]);
    assert.ok(css.startsWith("@font-face{"));
  });
});
