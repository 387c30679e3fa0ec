// Serves the production build on 127.0.0.1 the way the program serves its embedded
// files: exact path, else index.html. Prints "listening <port>" once it is ready.
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join, normalize } from "node:path";

const root = normalize(process.argv[2] ?? "dist");
const TYPES = { js: "text/javascript", css: "text/css", html: "text/html", svg: "image/svg+xml", woff2: "font/woff2" };

async function fileFor(pathname) {
  const parts = decodeURIComponent(pathname).split(/[\\/]/).filter((p) => p !== "" && p !== "." && p !== "..");
  const name = parts.length ? parts.join("/") : "index.html";
  for (const candidate of [name, `${name}.html`, `${name}/index.html`, "index.html"]) {
    try {
      return { body: await readFile(join(root, candidate)), name: candidate };
    } catch {
      // try the next form
    }
  }
  return null;
}

const server = createServer(async (request, response) => {
  const url = new URL(request.url ?? "/", "http://127.0.0.1");
  const found = await fileFor(url.pathname);
  if (!found) {
    response.writeHead(404).end();
    return;
  }
  const extension = found.name.split(".").pop() ?? "";
  response.writeHead(200, { "content-type": TYPES[extension] ?? "application/octet-stream", "cache-control": "no-store" });
  response.end(found.body);
});

server.listen(Number(process.env.PORT ?? 0), "127.0.0.1", () => {
  console.log(`listening ${server.address().port}`);
});
