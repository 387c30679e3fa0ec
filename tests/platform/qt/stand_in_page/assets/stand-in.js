// Stands in for the page build in the shell's tests: shows whether the bridge answers.
const status = document.getElementById("status");
if (typeof window.__ZORVELIN__ === "object") {
  window.__ZORVELIN__
    .invoke("plugin:app|version")
    .then((version) => { status.textContent = "澜岑 " + version; })
    .catch((error) => { status.textContent = "bridge error: " + String(error); });
} else {
  status.textContent = "no bridge";
}
