// The page around the tool's core (namswap.js, built from web/namswap_web.cpp): it opens an
// image, turns the controls into the tool's option words, and shows what the core answers.
// The words are the command line's own, and every message is the tool's; the page keeps no
// rule of its own. The browser's own streams inflate a .gz and deflate its download, which
// the tool does with zlib. After the page has loaded, nothing goes over the network but the
// demo image, when you ask for it.
"use strict";

(function () {
  const $ = (selector) => document.querySelector(selector);
  const controls = () =>
    Array.from(document.querySelectorAll("#rules [data-option], #koala-alt, " +
      "[data-option='-lower'], [data-option='-entries'], #art-fields input[type=text]"));
  // The art's fields, each given to -import-art when it holds a value.
  const ART_OPTIONS = ["-art-area", "-art-screen", "-art-at"];
  const DEFAULT_KOALA_ALT = 94;

  let core = null;
  let imageName = null;  // of the image open, null before one is
  let gzipped = false;    // the image open came from a .gz, and its download goes as one
  let namesName = null;   // of the names text taken for -import, null without one
  let artName = null;     // of the art file taken for -import-art, null without one
  let demoBlob = null;   // the demo image, once fetched
  let lastResult = null;
  let dropped = [];  // the files of the last drop, each opened when chosen in #dropped
  let pictureBytes = null;  // the PNG of the screen shown, once made
  let screenDrawn = 0;      // how many screens were drawn, so that only the last one shows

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
    const partition = $("[data-option='-partition']").value.trim();
    if (partition !== "") words.push("-partition", partition);
    return words;
  }

  // The words of the names text: its -import or the art's -import-art with its fields, and
  // -entries and -lower, which only the text's reading and writing take (the tool refuses
  // them alone, so the command line shows them only with an import).
  function textWords(forCore) {
    const words = [];
    if (artName !== null) {
      words.push("-import-art", artName);
      for (const option of ART_OPTIONS) {
        const value = $(`[data-option='${option}']`).value.trim();
        if (value !== "") words.push(option, value);
      }
    } else if (namesName !== null) {
      words.push("-import", namesName);
    }
    const imported = artName !== null || namesName !== null;
    for (const option of ["-entries", "-lower"]) {
      if ($(`[data-option='${option}']`).checked && (forCore || imported)) words.push(option);
    }
    return words;
  }

  // The controls set as the core read the words.
  function setControls(rules, lower, entries, partition) {
    $("[data-option='-lower']").checked = lower;
    $("[data-option='-entries']").checked = entries;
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
    $("[data-option='-partition']").value = partition >= 0 ? String(partition) : "";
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
    showHint(text === "");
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

  // Before an image is listed, a hint stands where the listing will, rather than an empty box.
  function showHint(shown) {
    $("#listing").hidden = shown;
    $("#listing-hint").hidden = !shown;
  }

  // The C64 screen, with its rows as text, drawn from the PNG that Save picture gives. The PNG
  // is made after the listing shows, and only for the last of quick redraws, so a redraw
  // costs the listing and the screen's cells.
  function showScreen(result) {
    const shown = result.screen_text !== undefined;
    pictureBytes = null;
    // As the tool writes no picture for refused words.
    $("#save-picture").disabled = !shown || Boolean(result.error);
    $("#screen-figure").hidden = !shown;
    $("#screen-text").textContent = shown ? result.screen_text : "";
    const drawn = ++screenDrawn;
    const canvas = $("#screen");
    if (!shown) {
      canvas.width = 0;
      canvas.height = 0;
      return;
    }
    setTimeout(async () => {
      if (drawn !== screenDrawn) return;  // a later listing is drawn instead
      const bitmap = await createImageBitmap(new Blob([picture()], { type: "image/png" }));
      if (drawn !== screenDrawn) return;
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      canvas.style.width = `${bitmap.width * 2}px`;
      canvas.getContext("2d").drawImage(bitmap, 0, 0);
      canvas.dataset.drawn = String(drawn);
    }, 0);
  }

  // The PNG of the screen shown, made once it is asked for.
  function picture() {
    if (pictureBytes === null) pictureBytes = core.picture_bytes().slice();
    return pictureBytes;
  }

  function savePicture() {
    if ($("#save-picture").disabled) return;
    save(new Blob([picture()], { type: "image/png" }), pictureName());
  }

  function show(result, words) {
    lastResult = result;
    $("#command").innerHTML = "";
    $("#command").append("Same as: ");
    const code = document.createElement("code");
    const shown = [...textWords(false),
      ...words.filter((word) => word !== "-lower" && word !== "-entries")];
    code.textContent = ["namswap", ...shown, imageName].map(shellWord).join(" ");
    $("#command").appendChild(code);
    // In the tool's order: the art's warnings come as it is read, before the image is.
    // A CMD FD image's partitions are warned about as they are walked, before any refusal.
    const messages = [...(result.art_warnings || []), ...(result.warnings || [])];
    if (result.error) messages.push(result.error);
    if (result.warning) messages.push(result.warning);
    showMessages(messages);
    showListing(result.listing || "");
    showScreen(result);
    const download = $("#download");
    download.disabled = Boolean(result.error);
    download.textContent = "Download " + result.destination;
    // As the tool writes no text for refused words, nor where it cannot read the directory.
    $("#export").disabled = Boolean(result.error) || result.names_text === undefined;
    $("#export").textContent = "Download the names as " + textName();
    // A names text the tool refuses is named in the refusal, not as taken.
    $("#names-taken").textContent =
      namesName === null || result.error ? "" : `Names taken from ${namesName}.`;
    $("#names-forget").disabled = namesName === null;
    $("#art-taken").textContent =
      artName === null || result.error ? "" : `Art taken from ${artName}.`;
    $("#art-forget").disabled = artName === null;
  }

  // Redraws with the controls' words. From a control's input event, the time from the event
  // to the listing's update is kept in the listing's data-redraw-ms.
  function apply(event) {
    if (imageName === null) return;
    const start = event instanceof Event ? event.timeStamp : performance.now();
    $("#koala-alt").disabled = !$("#rules input[name=koala]:checked").dataset.option;
    const words = controlWords();
    show(core.apply_words([...textWords(true), ...words]), words);
    $("#listing").dataset.redrawMs = (performance.now() - start).toFixed(2);
  }

  // The bytes a gzip file inflates to, no more than the largest image and one byte; null for
  // data that does not inflate.
  async function inflate(blob) {
    const limit = core.largest_size() + 1;
    const reader = blob.stream().pipeThrough(new DecompressionStream("gzip")).getReader();
    const parts = [];
    let size = 0;
    try {
      while (size < limit) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        size += value.length;
      }
    } catch (e) {
      return null;
    }
    if (size >= limit) reader.cancel().catch(() => {});
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return bytes.subarray(0, Math.min(size, limit));
  }

  // The message of an image that cannot be opened, or null once it is open. A file the core
  // refuses by its size and first bytes is not read further.
  async function load(name, blob) {
    const head = new Uint8Array(await blob.slice(0, core.head_length(blob.size)).arrayBuffer());
    const refused = core.refuse_unread(name, blob.size, head);
    if (refused) return refused;
    if (!core.gzip_name(name)) {
      return core.load_image(name, new Uint8Array(await blob.arrayBuffer()), false) || null;
    }
    const bytes = await inflate(blob);
    if (bytes === null) return core.gzip_failure(name);
    return core.load_image(name, bytes, true) || null;
  }

  // Opens the file's bytes under its name, with the option words of the query string the
  // first time. A names text taken for another image is let go.
  async function open(name, blob, words) {
    const error = await load(name, blob);
    namesName = null;
    artName = null;
    if (error) {
      imageName = null;
      lastResult = null;
      $("#rules").disabled = true;
      $("#names-text").disabled = true;
      $("#art-fields").disabled = true;
      $("#download").disabled = true;
      $("#download").textContent = "Download";
      $("#command").textContent = "";
      $("#listing").textContent = "";
      showHint(true);
      $("#listing-summary").textContent = "";
      $("#names-taken").textContent = "";
      $("#art-taken").textContent = "";
      showScreen({});
      showMessages([error]);
      return;
    }
    imageName = name;
    gzipped = core.gzip_name(name);
    $("#rules").disabled = false;
    $("#names-text").disabled = false;
    $("#art-fields").disabled = false;
    if (words && words.length > 0) {
      const given = core.apply_words(words);
      setControls(given.rules, given.lower, given.entries, given.partition);
      // Words the controls cannot hold (a refused number) are shown as given, with the message.
      if (given.error) {
        show(given, words);
        return;
      }
    }
    apply();
  }

  function openFile(file) {
    open(file.name, file);
  }

  // An image opened otherwise than with the file input: the input no longer names its file.
  function clearFileInput() {
    $("#image").value = "";
  }

  // The files of a drop, each one image: the first opened, the others a choice away. A drop
  // of one file, the file input and the demo button let go of the list.
  function showDropped(files) {
    dropped = files.length > 1 ? files : [];
    const list = $("#dropped");
    list.textContent = "";
    dropped.forEach((file, index) => list.add(new Option(file.name, String(index))));
    $("#dropped-box").hidden = dropped.length === 0;
  }

  function openDropped() {
    const file = dropped[Number($("#dropped").value)];
    if (file) openFile(file);
  }

  // Takes an edited names text for -import; the listing is redrawn with its names.
  async function takeNames(file) {
    const bytes = new Uint8Array(await file.slice(0, core.names_limit() + 1).arrayBuffer());
    $("#names").value = "";  // so that the same file, edited again, is taken again
    const error = core.load_names(file.name, bytes);
    namesName = error ? null : file.name;
    // The tool takes one import: a names text lets go of the art.
    if (!error) forgetArt(false);
    apply();
    if (error) {
      showMessages([error]);
      $("#download").disabled = true;
    }
  }

  function forgetNames() {
    core.forget_names();
    namesName = null;
    apply();
  }

  // Takes an art file for -import-art (a Petmate file or a raw screen dump), cut by the art's
  // fields; a names text taken is let go of.
  async function takeArt(file) {
    const bytes = new Uint8Array(await file.slice(0, core.names_limit() + 1).arrayBuffer());
    $("#art").value = "";  // so that the same file, edited again, is taken again
    const error = core.load_art(file.name, bytes);
    artName = error ? null : file.name;
    if (!error) {
      core.forget_names();
      namesName = null;
    }
    apply();
    if (error) {
      showMessages([error]);
      $("#download").disabled = true;
    }
  }

  function forgetArt(redraw) {
    core.forget_art();
    artName = null;
    if (redraw) apply();
  }

  // The names text's file name: the image's without ".gz" and its extension.
  function textName() {
    return imageName.replace(/\.gz$/i, "").replace(/\.[^.]*$/, "") + ".txt";
  }

  // The picture's file name: the image's without ".gz" and its extension.
  function pictureName() {
    return textName().replace(/\.txt$/, ".png");
  }

  function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // The rewritten image, deflated again for a gzip file (with a header of the browser's, which
  // keeps no file name nor time).
  async function download() {
    if (!lastResult || lastResult.error) return;
    const name = lastResult.destination;
    let blob = new Blob([core.rewritten_bytes().slice()], { type: "application/octet-stream" });
    if (gzipped) {
      const stream = blob.stream().pipeThrough(new CompressionStream("gzip"));
      blob = new Blob([await new Response(stream).arrayBuffer()], { type: "application/gzip" });
    }
    save(blob, name);
  }

  function exportNames() {
    if (!lastResult || lastResult.error || lastResult.names_text === undefined) return;
    save(new Blob([lastResult.names_text], { type: "text/plain;charset=utf-8" }), textName());
  }

  // The file at the URL of this site as a blob, or null once the message why not is shown.
  async function fetchImage(url, image) {
    const response = await fetch(url, { credentials: "same-origin", redirect: "error" })
      .catch(() => null);
    if (response === null || !response.ok) {
      showMessages([`ERROR: The image '${image}' could not be fetched` +
                    (response ? ` (HTTP ${response.status}).` : ".")]);
      return null;
    }
    return response.blob();
  }

  // The demo image is fetched the first time its button is pressed, and kept.
  async function openDemo() {
    if (demoBlob === null) demoBlob = await fetchImage(new URL("demo.d64", location.href), "demo.d64");
    clearFileInput();
    showDropped([]);
    if (demoBlob !== null) await open("demo.d64", demoBlob);
  }

  // ?image=<URL of this site>&options=<option words>: another site's image is refused, so that
  // a link to the page cannot make it fetch from elsewhere.
  async function openFromQuery() {
    try {
      decodeURIComponent(location.search);
    } catch (e) {
      showMessages([core.query_bad_escape()]);
      return;
    }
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
    const blob = await fetchImage(url, image);
    if (blob === null) return;
    // The address's own escapes, decoded once from the query string, may still be bad ones
    // (%25zz): the name is then as given.
    const last = url.pathname.split("/").pop() || "image";
    let name;
    try {
      name = decodeURIComponent(last);
    } catch (e) {
      name = last;
    }
    await open(name, blob, words);
  }

  async function start() {
    // Both fonts now, not when a listing first needs a glyph of one: nothing is fetched later.
    const fonts = ["A", "\u{1FB70}"].map((text) => document.fonts.load('16px "namswap unifont"', text));
    core = await namswap_module();
    await Promise.all(fonts);
    $("#image").addEventListener("change", (event) => {
      if (event.target.files.length > 0) {
        showDropped([]);
        openFile(event.target.files[0]);
      }
    });
    $("#dropped").addEventListener("change", openDropped);
    $("#demo").addEventListener("click", openDemo);
    $("#download").addEventListener("click", download);
    $("#export").addEventListener("click", exportNames);
    $("#names").addEventListener("change", (event) => {
      if (event.target.files.length > 0) takeNames(event.target.files[0]);
    });
    $("#names-forget").addEventListener("click", forgetNames);
    $("#art").addEventListener("change", (event) => {
      if (event.target.files.length > 0) takeArt(event.target.files[0]);
    });
    $("#art-forget").addEventListener("click", () => forgetArt(true));
    $("#save-picture").addEventListener("click", savePicture);
    // A box or a button ticked, with the mouse or the keyboard, and each character typed in a
    // field, come as an input event (change follows with the same value: no redraw again).
    for (const control of controls()) control.addEventListener("input", apply);
    document.addEventListener("dragover", (event) => {
      event.preventDefault();
      document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      document.body.classList.remove("dragging");
      if (event.dataTransfer.files.length > 0) {
        clearFileInput();
        showDropped(Array.from(event.dataTransfer.files));
        openFile(event.dataTransfer.files[0]);
      }
    });
    try {
      await openFromQuery();
    } finally {
      document.body.dataset.ready = "true";
    }
  }

  start();
})();
