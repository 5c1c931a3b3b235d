// The page around the tool's core (namswap.js, built from web/namswap_web.cpp): it opens an
// image, turns the controls into the tool's option words, and shows what the core answers.
// The words are the command line's own, and every message is the tool's; the page keeps no
// rule of its own. Nothing goes over the network once the page and its demo image are in.
"use strict";

(function () {
  const $ = (selector) => document.querySelector(selector);
  const controls = () => Array.from(document.querySelectorAll("#rules [data-option], #koala-alt"));
  const DEFAULT_KOALA_ALT = 94;

  let core = null;
  let imageName = null;  // of the image open, null before one is
  let demoBytes = null;
  let lastResult = null;

  // The option words the controls stand for, in the order the tool's help lists them.
  function controlWords() {
    const words = [];
    const koala = $("#rules input[name=koala]:checked").dataset.option;
    if (koala) {
      words.push(koala);
      const alt = $("#koala-alt").value.trim();
      if (alt !== "") words.push(alt);
    }
    if ($("[data-option='-nice']").checked) words.push("-nice");
    for (const option of ["-from", "-to"]) {
      const value = $(`[data-option='${option}']`).value.trim();
      if (value !== "") words.push(option, value);
    }
    if ($("[data-option='-onlyfirst']").checked) words.push("-onlyfirst");
    return words;
  }

  // The controls set as the core read the words.
  function setControls(rules) {
    const koala = rules.to_koala && rules.from_koala ? "-koala"
      : rules.to_koala ? "-tokoala" : rules.from_koala ? "-fromkoala" : "";
    for (const radio of document.querySelectorAll("#rules input[name=koala]")) {
      radio.checked = radio.dataset.option === koala;
    }
    $("#koala-alt").value = koala && rules.koala_alt !== DEFAULT_KOALA_ALT ? String(rules.koala_alt) : "";
    $("[data-option='-nice']").checked = rules.nice;
    $("[data-option='-from']").value = rules.from_code >= 0 ? String(rules.from_code) : "";
    $("[data-option='-to']").value = rules.to_code >= 0 ? String(rules.to_code) : "";
    $("[data-option='-onlyfirst']").checked = rules.only_first;
    $("#koala-alt").disabled = !koala;
  }

  // A word as a POSIX shell takes it back unchanged.
  function shellWord(word) {
    return /^[A-Za-z0-9_.,:=+\/@%-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }

  function showMessages(lines) {
    const area = $("#message");
    area.textContent = "";
    for (const line of lines) {
      const p = document.createElement("div");
      p.className = line.startsWith("ERROR") ? "error" : "warning";
      p.textContent = line;
      area.appendChild(p);
    }
  }

  // The listing as the core draws it for a terminal: reversed cells between SGR 7 and 27.
  function showListing(text) {
    const listing = $("#listing");
    listing.textContent = "";
    let entries = 0;
    let changed = 0;
    const lines = text.split("\n");
    lines.pop();
    lines.forEach((line, index) => {
      const row = document.createElement("span");
      if (line.startsWith(">")) {
        row.className = "changed";
        ++changed;
      }
      if (index > 0 && index < lines.length - 1) ++entries;
      const parts = line.split(/\x1b\[(7|27)m/);
      let reverse = false;
      for (let i = 0; i < parts.length; ++i) {
        if (i % 2 === 1) {
          reverse = parts[i] === "7";
          continue;
        }
        if (parts[i] === "") continue;
        if (reverse) {
          const cell = document.createElement("span");
          cell.className = "rev";
          cell.textContent = parts[i];
          row.appendChild(cell);
        } else {
          row.appendChild(document.createTextNode(parts[i]));
        }
      }
      row.appendChild(document.createTextNode("\n"));
      listing.appendChild(row);
    });
    $("#listing-summary").textContent =
      `${entries} directory entries, ${changed} of them changed by the rules; ` +
      `the last line tells the blocks free.`;
  }

  function show(result, words) {
    lastResult = result;
    $("#command").innerHTML = "";
    $("#command").append("Same as: ");
    const code = document.createElement("code");
    code.textContent = ["namswap", ...words, imageName].map(shellWord).join(" ");
    $("#command").appendChild(code);
    const messages = [];
    if (result.error) messages.push(result.error);
    if (result.warning) messages.push(result.warning);
    showMessages(messages);
    showListing(result.listing || "");
    const download = $("#download");
    download.disabled = Boolean(result.error);
    download.textContent = "Download " + result.destination;
  }

  function apply() {
    if (imageName === null) return;
    $("#koala-alt").disabled = !$("#rules input[name=koala]:checked").dataset.option;
    const words = controlWords();
    show(core.apply_words(words), words);
  }

  // Opens the bytes under the name, with the option words of the query string the first time.
  function open(name, bytes, words) {
    const error = core.load_image(name, bytes);
    if (error) {
      imageName = null;
      lastResult = null;
      $("#rules").disabled = true;
      $("#download").disabled = true;
      $("#download").textContent = "Download";
      $("#command").textContent = "";
      $("#listing").textContent = "";
      $("#listing-summary").textContent = "";
      showMessages([error]);
      return;
    }
    imageName = name;
    $("#rules").disabled = false;
    if (words && words.length > 0) {
      const given = core.apply_words(words);
      setControls(given.rules);
      // Words the controls cannot hold (a refused number) are shown as given, with the message.
      if (given.error) {
        show(given, words);
        return;
      }
    }
    apply();
  }

  function openFile(file) {
    file.arrayBuffer().then((buffer) => open(file.name, new Uint8Array(buffer)));
  }

  function download() {
    if (!lastResult || lastResult.error) return;
    const bytes = core.rewritten_bytes().slice();
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = lastResult.destination;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ?image=<URL of this site>&options=<option words>: another site's image is refused, so that
  // a link to the page cannot make it fetch from elsewhere.
  async function openFromQuery() {
    const query = new URLSearchParams(location.search);
    const words = (query.get("options") || "").split(/\s+/).filter((word) => word !== "");
    const image = query.get("image");
    if (image === null) return;
    let url;
    try {
      url = new URL(image, location.href);
    } catch (e) {
      url = null;
    }
    if (url === null || url.origin !== location.origin) {
      showMessages([`ERROR: The image '${image}' is not on this page's site; only its own are opened.`]);
      return;
    }
    const response = await fetch(url, { credentials: "same-origin", redirect: "error" })
      .catch(() => null);
    if (response === null || !response.ok) {
      showMessages([`ERROR: The image '${image}' could not be fetched` +
                    (response ? ` (HTTP ${response.status}).` : ".")]);
      return;
    }
    const name = decodeURIComponent(url.pathname.split("/").pop() || "image");
    open(name, new Uint8Array(await response.arrayBuffer()), words);
  }

  async function start() {
    const demo = fetch("demo.d64").then((r) => r.arrayBuffer()).then((b) => new Uint8Array(b));
    // Both fonts now, not when a listing first needs a glyph of one: nothing is fetched later.
    const fonts = ["A", "\u{1FB70}"].map((text) => document.fonts.load('16px "namswap unifont"', text));
    core = await namswap_module();
    demoBytes = await demo;
    await Promise.all(fonts);
    $("#image").addEventListener("change", (event) => {
      if (event.target.files.length > 0) openFile(event.target.files[0]);
    });
    $("#demo").addEventListener("click", () => open("demo.d64", demoBytes));
    $("#download").addEventListener("click", download);
    for (const control of controls()) {
      control.addEventListener("input", apply);
      control.addEventListener("change", apply);
    }
    document.addEventListener("dragover", (event) => {
      event.preventDefault();
      document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      document.body.classList.remove("dragging");
      if (event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
    });
    await openFromQuery();
    document.body.dataset.ready = "true";
  }

  start();
})();
