// The page in headless Chromium, case by case against the native tool on the same image: the
// listing's text against `NO_COLOR=1 namswap WORDS -list IMAGE`, the page's messages against
// what the tool writes to standard error, the downloaded bytes against `namswap WORDS IMAGE
// OUT` (a .gz's once inflated: the browser deflates them otherwise than zlib), the names text
// against `namswap WORDS -export - IMAGE`, and the "Same as" line against the words. A case
// with names takes them as the -import of both. No case may log a console error, nor fetch
// the demo image before its button is pressed, nor make any other request once the page has
// loaded. Run by web/run_tests.sh, which says where things are.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const zlib = require("node:zlib");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const BINARY = process.env.NAMSWAP_BINARY;
const URL_BASE = process.env.NAMSWAP_WEB_URL;
const IMAGES = process.env.NAMSWAP_WEB_IMAGES;
const OUT = process.env.NAMSWAP_WEB_OUT;
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const SITE_IMAGE = "demo.d64";  // served beside the page
const OTHER_SITE = URL_BASE.replace("127.0.0.1", "127.0.0.2") + SITE_IMAGE;
const MiB = 1024 * 1024;
// What the page may read of a file it refuses by its size: the first bytes that tell a kind.
const HEAD_LENGTH = 12;

// What each rule control takes: the option words, and how to set the controls to them.
const RULES = [
  { words: [] },
  { words: ["-koala"] },
  { words: ["-tokoala", "64"], controls: [["-tokoala"], ["#koala-alt", "64"]] },
  { words: ["-fromkoala"] },
  { words: ["-nice"] },
  { words: ["-from", "65", "-to", "66"] },
  { words: ["-nice", "-from", "66", "-to", "129", "-onlyfirst"] },
];

// One image of each kind, the G64 made by cc1541 from the 35-track D64 (web/run_tests.sh).
const kinds = fs.readdirSync(IMAGES).filter((name) => /^[dg]\d\d[-\d\w]*\.[dg]\d\d$/.test(name));
// For d64-35.d64 (four entries) and g64.g64, the same names and header.
const NAMES = 'header "NEW DISK" "42 2A"\n"{$81}PIC B"\n# a comment\n"HELLO"\n"ABBA 1541"\n"LAST"\n';
// The same as whole entries (-entries): block counts and types changed, a DEL line added.
const ENTRIES = 'header "NEW DISK" "42 2A"\n3 "{$81}PIC B" PRG\n+7 "ART" DEL\n0 "HELLO" SEQ\n' +
  '0 "ABBA 1541" PRG\n0 "LAST" PRG<\n';

// For parts.d2m (web/run_tests.sh): the table's names, one of them new, and the sections of its
// 1571 and native partitions.
const PARTS_NAMES = '"SYSTEM"\n"GAMES"\n"NEW TOOLS"\n"{$81}PICS"\n"NATIVE"\n"SHORT"\n' +
  'partition 2 "TOOLS"\nheader "TOOLS DISK" "42 2A"\n"ONE"\n"TWO"\n"THREE"\n"FOUR"\n' +
  'partition 4 "NATIVE"\n"{$81}NEW"\n"ZED"\n';

// Directory art of 16 columns: a frame's top, and a row with reversed letters (control codes
// in the name), the shifted space and plain letters.
const ART_ROWS = [
  [0x55, ...Array(14).fill(0x43), 0x49],
  [0x42, 0x20, 0x81, 0x92, 0x85, 0x20, 0x60, 0x10, 0x05, 0x14, 0x0d, 0x01, 0x14, 0x05, 0x20, 0x42],
];
// A framebuf as Petmate saves it: its size, colours, charset and rows of cells.
function framebuf(width, height, rows, charset) {
  const framebuf = [];
  for (let r = 0; r < height; ++r) {
    const row = [];
    for (let c = 0; c < width; ++c) row.push({ code: (rows[r] || [])[c] ?? 0x20, color: (r + c) % 16 });
    framebuf.push(row);
  }
  return { width, height, backgroundColor: 6, borderColor: 14, charset, name: `screen_${width}`, framebuf };
}
// A Petmate file (format version 2): screen 0 a blank 40 by 25 screen, screen 1 the art on
// a 16-wide screen of its own.
const PETMATE = JSON.stringify({
  version: 2,
  screens: [0, 1],
  framebufs: [framebuf(40, 25, [], "upper"), framebuf(16, 4, ART_ROWS, "upper")],
  customFonts: {},
});
// The art in a raw dump of 1,000 screen codes, at rows 1 and 2.
const DUMP = Buffer.alloc(1000, 0x20);
ART_ROWS.forEach((row, r) => Buffer.from(row).copy(DUMP, (r + 1) * 40));

// image: a file in IMAGES opened with the file input, or the site's own opened with the demo
// button (demo) or through the query string (query); with sized, a file of that size made in
// the case's folder, the bytes of the one in IMAGES followed by a hole. message: the page's
// words where the tool, given a file name rather than an image in hand, says something else.
const CASES = [
  ...kinds.flatMap((image) => RULES.map((rule) => ({ image, ...rule }))),
  { image: "d64-35.d64", words: ["-from", "65"], why: "an unpaired -from" },
  { image: "d64-35.d64", words: ["-to", "300"], why: "a number too high" },
  { image: "d64-35.d64", words: ["-from", "x", "-to", "66"], why: "no number" },
  { image: "d64-35.d64", words: ["-koala", "x"], controls: [["-koala"], ["#koala-alt", "x"]],
    why: "a word that is no number nor option", message: "ERROR: Unknown parameter!" },
  { image: "damaged.d64", words: ["-nice"], why: "a damaged directory" },
  { image: "short.d64", words: [], why: "no kind's size" },
  { image: "broken.g64", words: ["-nice"], why: "a directory sector missing from the GCR" },
  { image: "d64-35.d64.gz", words: [] },
  { image: "d64-35.d64.gz", words: ["-koala"], export: true },
  { image: "g64.g64.gz", words: ["-nice"] },
  { image: "bad.d64.gz", words: [], why: "no gzip data" },
  { image: "short.d64.gz", words: [], why: "no kind's size inside" },
  { image: "large.d64.gz", words: [], why: "more inside than any image" },
  { image: "d64-35.d64", words: ["-nice"], export: true },
  { image: "game.p00", words: ["-from", "71", "-to", "72"], export: true },
  { image: "notes.s00", words: ["-nice"] },
  { image: "notes.s00", words: [], names: '"NEW NAME"\n', export: true },
  { image: "good.t64", words: ["-from", "65", "-to", "66"], export: true },
  { image: "good.t64", words: [], names: 'header "NEW TAPE"\n"ONE"\n"TWO"\n', export: true },
  { image: "c64s.t64", words: ["-nice"], why: "a quirky tape, with a warning" },
  { image: "archive.lnx", words: ["-from", "71", "-to", "72"], export: true },
  { image: "archive.lnx", words: ["-from", "69", "-to", "13"], why: "a carriage return refused",
    message: "ERROR: Source file 'archive.lnx': a carriage return (0x0D) would end the Lynx name of entry 1; nothing written." },
  { image: "d81.d81", words: ["-lower", "-from", "65", "-to", "97"], export: true },
  { image: "d80.d80", words: ["-nice"], export: true },
  { image: "d82.d82.gz", words: ["-koala"], export: true },
  { image: "d64-35.d64", words: ["-nice"], names: NAMES, export: true },
  { image: "g64.g64.gz", words: ["-koala"], names: NAMES },
  { image: "d64-35.d64", words: ["-nice"], names: NAMES, forget: true, export: true, why: "the names taken, then let go of" },
  { image: "d64-35.d64", words: ["-lower"], names: '"pic"\n"\u2502\u2500"\n"abba"\n"z{$81}"\n' },
  { image: "d64-35.d64", words: [], names: '"ONLY"\n', why: "too few names" },
  { image: "d64-35.d64", words: [], names: '"pic"\n"a"\n"b"\n"c"\n', why: "a glyph the set lacks" },
  { image: "d64-35.d64", words: [], names: 'header "X" "Y"\n"NO QUOTE\n', why: "no closing quote" },
  { image: "parts.d2m", words: [], export: true, why: "a D2M: the table, then each partition" },
  { image: "parts.d2m", words: ["-koala"], export: true },
  { image: "parts.d2m", words: ["-nice", "-from", "65", "-to", "66"] },
  { image: "parts.d2m.gz", words: ["-fromkoala"], export: true },
  { image: "parts.d2m", words: ["-koala", "-partition", "3"], export: true,
    why: "one partition alone" },
  { image: "parts.d2m", words: ["-partition", "5"], why: "a partition the table does not have" },
  { image: "parts.d2m", words: ["-partition", "6"], why: "a partition listed, not walked" },
  { image: "d64-35.d64", words: ["-partition", "1"], why: "-partition of an image of no partitions" },
  { image: "parts.d2m", words: ["-nice"], names: PARTS_NAMES, export: true,
    why: "partition sections imported" },
  { image: "parts.d2m", words: ["-partition", "2"], names: PARTS_NAMES,
    why: "a section of a partition not chosen" },
  { image: "parts.d2m", words: [], names: PARTS_NAMES.replace("partition 4", "partition 6"),
    why: "a section of a partition not walked" },
  { image: "d64-35.d64", words: [], names: '"A"\n"B"\n"C"\n"D"\npartition 1 "X"\n"E"\n',
    why: "a section on an image of no partitions" },
  { image: "d64-35.d64", words: ["-entries"], export: true, why: "whole entries exported" },
  { image: "d64-35.d64", words: ["-entries"], names: ENTRIES, export: true, why: "whole entries imported" },
  { image: "g64.g64", words: ["-entries", "-lower"], names: ENTRIES, why: "whole entries into a G64" },
  { image: "d64-35.d64", words: [], names: ENTRIES, why: "entry lines without -entries" },
  { image: "good.t64", words: ["-entries"], names: 'header "NEW TAPE"\n"ONE"\n"TWO"\n',
    why: "-entries of a tape" },
  { image: "d64-35.d64", words: ["-entries"], export: true, why: "a Petmate screen as DEL entries",
    art: { file: "art.petmate", bytes: PETMATE, options: ["-art-area", "0,0,16,2", "-art-screen", "1", "-art-at", "1"] } },
  { image: "d64-35.d64", words: ["-nice"], export: true, why: "a Petmate screen as names",
    art: { file: "art.petmate", bytes: PETMATE, options: ["-art-area", "0,0,16,2", "-art-screen", "1"] } },
  { image: "d64-35.d64", words: [], why: "a raw screen dump as names",
    art: { file: "art.raw", bytes: DUMP, options: ["-art-area", "0,1,16,2"] } },
  { image: "d64-35.d64", words: [], why: "a Petmate screen past the last",
    art: { file: "art.petmate", bytes: PETMATE, options: ["-art-area", "0,0,16,2", "-art-screen", "2"] } },
  { image: "d64-35.d64", words: [], why: "an area past the Petmate screen's edge",
    art: { file: "art.petmate", bytes: PETMATE, options: ["-art-area", "0,3,16,2", "-art-screen", "1"] } },
  { image: "d64-35.d64", words: [], why: "art with no area",
    art: { file: "art.petmate", bytes: PETMATE, options: [] } },
  { image: "d64-35.d64", words: [], why: "malformed JSON",
    art: { file: "art.petmate", bytes: PETMATE.slice(0, 100), options: ["-art-area", "0,0,16,2"] } },
  { demo: true, image: SITE_IMAGE, words: ["-koala"], why: "the demo button" },
  { demo: true, keyboard: true, image: SITE_IMAGE, words: ["-nice", "-from", "65", "-to", "66"],
    why: "with the keyboard alone" },
  { query: `?image=${SITE_IMAGE}&options=-nice`, image: SITE_IMAGE, words: ["-nice"],
    screenshot: "web-nice.png" },
  { query: `?image=${SITE_IMAGE}&options=-from+65`, image: SITE_IMAGE, words: ["-from", "65"] },
  { query: "?image=x%zz.d64", words: [], why: "a bad escape",
    message: "ERROR: The address's query string holds a bad % escape." },
  { image: "huge.d64", sized: { from: "d64-35.d64", size: 1536 * MiB }, words: [],
    why: "no kind's size nor signature, 1.5 GB" },
  { image: "big.g64", sized: { from: "g64.g64", size: 16 * MiB + 1 }, words: [],
    why: "a G64 over 16 MiB", message: "ERROR: Source file 'big.g64' (16777217 bytes) is " +
      "larger than 16777216 bytes, too large for a D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image." },
  { image: "big.d64.gz", sized: { from: "d64-35.d64.gz", size: 1536 * MiB }, words: [],
    why: "a .gz over 16 MiB", message: "ERROR: Source file 'big.d64.gz' (1610612736 bytes) is " +
      "larger than 16777216 bytes, too large for a D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image." },
  { image: "padded.g64", sized: { from: "g64.g64", size: 16 * MiB }, words: ["-nice"],
    why: "a G64 of 16 MiB, padded" },
  { query: `?image=${encodeURIComponent(OTHER_SITE)}`, words: [],
    message: `ERROR: The image '${OTHER_SITE}' is not on this page's site; only its own are opened.` },
];

// The sized case's file in the folder: its image's bytes, then a hole up to its size.
function makeSized(testCase, folder) {
  const file = path.join(folder, testCase.image);
  fs.copyFileSync(path.join(IMAGES, testCase.sized.from), file);
  fs.truncateSync(file, testCase.sized.size);
  return file;
}

function run(args, cwd) {
  const result = spawnSync(BINARY, args, { cwd, env: { ...process.env, NO_COLOR: "1" } });
  return { status: result.status, stdout: result.stdout.toString(), stderr: result.stderr.toString() };
}

// The case's words as the tool takes them: -entries and -lower go with -import, -import-art or
// -export only.
function toolWords(testCase) {
  const lower = testCase.words.includes("-lower") ? ["-lower"] : [];
  const entries = testCase.words.includes("-entries") ? ["-entries"] : [];
  const rules = testCase.words.filter((word) => word !== "-lower" && word !== "-entries");
  const imported = imports(testCase) ? ["-import", NAMES_FILE]
    : testCase.art ? ["-import-art", testCase.art.file, ...testCase.art.options] : null;
  return {
    text: imported === null ? [] : [...imported, ...entries, ...lower],
    rules,
    lower: [...entries, ...lower],
  };
}
const NAMES_FILE = "names.txt";

// Whether the case's names are imported: taken and not let go of again.
function imports(testCase) {
  return testCase.names !== undefined && !testCase.forget;
}

// What the tool makes of the case: its listing and messages, the image it writes (inflated
// from a .gz) and the names text it exports.
function expected(testCase, folder) {
  const image = path.join(folder, testCase.image);
  const from = testCase.query || testCase.demo ? path.join(OUT, "site") : IMAGES;
  if (!testCase.sized) fs.copyFileSync(path.join(from, testCase.image), image);
  const { text, rules, lower } = toolWords(testCase);
  if (testCase.art) fs.writeFileSync(path.join(folder, testCase.art.file), testCase.art.bytes);
  const list = run([...text, ...rules, "-list", testCase.image], folder);
  const written = run([...text, ...rules, testCase.image, "out.image"], folder);
  // The names text of an image with imported names is the names as now listed.
  const exported = !imports(testCase) && !testCase.art
    ? run([...rules, ...lower, "-export", "-", testCase.image], folder)
    : run([...lower, "-export", "-", "out.image"], folder);
  const screen = run([...text, ...rules, "-screen", testCase.image], folder);
  const picture = run([...text, ...rules, "-picture", "out.png", testCase.image], folder);
  let bytes = written.status === 0 ? fs.readFileSync(path.join(folder, "out.image")) : null;
  if (bytes !== null && testCase.image.endsWith(".gz")) bytes = zlib.gunzipSync(bytes);
  return {
    listing: list.status === 0 ? list.stdout : null,
    messages: list.stderr.split("\n").filter((line) => line !== ""),
    bytes,
    names: exported.status === 0 ? exported.stdout : null,
    screen: screen.status === 0 ? screen.stdout : null,
    picture: picture.status === 0 ? fs.readFileSync(path.join(folder, "out.png")) : null,
    command: ["namswap", ...text, ...rules, testCase.image].join(" "),
  };
}

// Tabs to the element, as a user without a mouse would; fails when it is not in the order.
async function tabTo(page, selector) {
  for (let presses = 0; presses < 40; ++presses) {
    if (await page.evaluate((s) => document.activeElement === document.querySelector(s), selector)) return;
    await page.keyboard.press("Tab");
  }
  assert.fail(`${selector} cannot be reached with the Tab key`);
}

// Sets a control with the mouse, or with the keyboard: Space ticks a box or presses a button.
async function setControl(page, selector, value, keyboard) {
  if (!keyboard) {
    if (value === undefined) await page.click(selector);
    else await page.type(selector, value);
    return;
  }
  await tabTo(page, selector);
  if (value === undefined) await page.keyboard.press("Space");
  else await page.keyboard.type(value);
}

function selectorOf(control) {
  return control.startsWith("#") ? control : `[data-option='${control}']`;
}

// The words as the controls take them: a word with a number fills its field; a bare word
// ticks its box or chooses its radio button.
function controlsOf(words) {
  const controls = [];
  for (let i = 0; i < words.length; ++i) {
    if (i + 1 < words.length && !words[i + 1].startsWith("-")) controls.push([words[i], words[++i]]);
    else controls.push([words[i]]);
  }
  return controls;
}

let browser;
let session;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
    defaultViewport: { width: 1000, height: 860 },
  });
  session = await browser.target().createCDPSession();
});

after(async () => {
  if (browser) await browser.close();
});

async function download(page, folder, keyboard, button = "#download") {
  await session.send("Browser.setDownloadBehavior",
    { behavior: "allow", downloadPath: folder, eventsEnabled: true });
  const done = new Promise((resolve, reject) => {
    let name = null;
    const begin = (event) => { name = event.suggestedFilename; };
    const progress = (event) => {
      if (event.state === "completed") resolve(name);
      if (event.state === "canceled") reject(new Error("download canceled"));
    };
    session.on("Browser.downloadWillBegin", begin);
    session.on("Browser.downloadProgress", progress);
  });
  if (keyboard) await page.keyboard.press("Enter");
  else await page.click(button);
  const name = await done;
  session.removeAllListeners("Browser.downloadWillBegin");
  session.removeAllListeners("Browser.downloadProgress");
  return { name, bytes: fs.readFileSync(path.join(folder, name)) };
}

for (const testCase of CASES) {
  const label = [testCase.query || testCase.image, ...testCase.words,
    ...(testCase.names === undefined ? [] : ["-import", NAMES_FILE]),
    ...(testCase.art ? ["-import-art", testCase.art.file, ...testCase.art.options] : []),
    ...(testCase.export ? ["-export"] : [])].join(" ") + (testCase.why ? ` (${testCase.why})` : "");
  test(label, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "namswap-web-"));
    const page = await browser.newPage();
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push("console: " + message.text());
    });
    page.on("pageerror", (error) => problems.push("page: " + error.message));
    // After the page has loaded, nothing goes over the network but the demo image, when its
    // button has been pressed; before, the demo image only for a query string naming it.
    let loaded = false;
    let demoAsked = false;
    const demoUrl = URL_BASE + SITE_IMAGE;
    page.on("request", (request) => {
      const url = request.url();
      if (!/^https?:/.test(url)) return;
      const demo = url === demoUrl;
      if (loaded ? !(demo && demoAsked) : demo && !testCase.query) problems.push("request: " + url);
    });
    // The size of every file or blob the page reads; one past the read limit is not read, so
    // that a page that would read it fails at once rather than taking the memory.
    await page.evaluateOnNewDocument((limit) => {
      window.blobReads = [];
      for (const method of ["arrayBuffer", "stream", "text"]) {
        const read = Blob.prototype[method];
        Blob.prototype[method] = function () {
          window.blobReads.push(this.size);
          if (this.size > limit) throw new Error(`a read of ${this.size} bytes`);
          return read.call(this);
        };
      }
    }, 16 * MiB);
    try {
      await page.goto(URL_BASE + (testCase.query || ""));
      await page.waitForSelector("body[data-ready=true]");
      loaded = true;

      if (!testCase.query) {
        if (testCase.demo) {
          demoAsked = true;
          await setControl(page, "#demo", undefined, testCase.keyboard);
        } else {
          const input = await page.$("#image");
          await input.uploadFile(testCase.sized ? makeSized(testCase, folder)
            : path.join(IMAGES, testCase.image));
        }
        await page.waitForFunction(() => document.querySelector("#command").textContent !== "" ||
          document.querySelector("#message").textContent !== "");
        for (const [control, value] of testCase.controls || controlsOf(testCase.words)) {
          await setControl(page, selectorOf(control), value, testCase.keyboard);
        }
        if (testCase.names !== undefined) {
          fs.writeFileSync(path.join(folder, NAMES_FILE), testCase.names);
          await (await page.$("#names")).uploadFile(path.join(folder, NAMES_FILE));
          await page.waitForFunction(() => document.querySelector("#names-taken").textContent !== "" ||
            document.querySelector("#message").textContent.startsWith("ERROR"));
          if (testCase.forget) await page.click("#names-forget");
        }
        if (testCase.art) {
          const { options } = testCase.art;
          for (let i = 0; i < options.length; i += 2) {
            await setControl(page, selectorOf(options[i]), options[i + 1], testCase.keyboard);
          }
          fs.writeFileSync(path.join(folder, testCase.art.file), testCase.art.bytes);
          await (await page.$("#art")).uploadFile(path.join(folder, testCase.art.file));
          await page.waitForFunction(() => document.querySelector("#art-taken").textContent !== "" ||
            document.querySelector("#message").textContent.includes("ERROR"));
        }
      }
      const shown = await page.evaluate(() => ({
        listing: document.querySelector("#listing").textContent,
        messages: Array.from(document.querySelectorAll("#message > div"), (line) => line.textContent),
        command: document.querySelector("#command").textContent,
        downloadable: !document.querySelector("#download").disabled,
        exportable: !document.querySelector("#export").disabled,
        namesTaken: document.querySelector("#names-taken").textContent,
        artTaken: document.querySelector("#art-taken").textContent,
        screenText: document.querySelector("#screen-text").textContent,
        pictureSavable: !document.querySelector("#save-picture").disabled,
      }));
      // A names text is said to be taken only where the tool takes it.
      if (imports(testCase)) {
        const refused = shown.messages.some((line) => line.startsWith("ERROR"));
        assert.equal(shown.namesTaken, refused ? "" : `Names taken from ${NAMES_FILE}.`);
      }
      if (testCase.art) {
        const refused = shown.messages.some((line) => line.startsWith("ERROR"));
        assert.equal(shown.artTaken, refused ? "" : `Art taken from ${testCase.art.file}.`);
      }

      if (testCase.message) {
        assert.deepEqual(shown.messages, [testCase.message]);
        assert.equal(shown.downloadable, false);
        assert.equal(shown.exportable, false);
        assert.equal(shown.pictureSavable, false);
      } else {
        const tool = expected(testCase, folder);
        assert.deepEqual(shown.messages, tool.messages);
        if (tool.listing !== null) assert.equal(shown.listing, tool.listing);
        if (tool.messages.some((line) => line.startsWith("ERROR"))) {
          assert.equal(shown.downloadable, false);
          assert.equal(shown.exportable, false);
          assert.equal(shown.pictureSavable, false);
        } else {
          assert.equal(shown.command, "Same as: " + tool.command);
          assert.equal(shown.downloadable, true);
          if (testCase.keyboard) await tabTo(page, "#download");
          const saved = await download(page, folder, testCase.keyboard);
          assert.equal(saved.name, testCase.image.replace(/\.([dgpsur]\d[\dm]|t64|lnx)(\.gz)?$/, ".out.$1$2"));
          const bytes = saved.name.endsWith(".gz") ? zlib.gunzipSync(saved.bytes) : saved.bytes;
          assert.ok(bytes.equals(tool.bytes), "the downloaded image differs from the tool's");
          // The C64 screen: its rows as -screen prints them, and Save picture's PNG as
          // -picture writes it, drawn on the canvas at its size.
          assert.equal(shown.screenText, tool.screen);
          assert.equal(shown.pictureSavable, true);
          if (testCase.export || testCase.demo || testCase.query) {
            const saved = await download(page, folder, false, "#save-picture");
            assert.equal(saved.name, testCase.image.replace(/\.([dgpsur]\d[\dm]|t64|lnx)(\.gz)?$/, ".png"));
            assert.ok(saved.bytes.equals(tool.picture), "the saved picture differs from the tool's");
            await page.waitForFunction(() => document.querySelector("#screen").dataset.drawn !== undefined);
            const size = await page.evaluate(() =>
              [document.querySelector("#screen").width, document.querySelector("#screen").height]);
            assert.deepEqual(size, [tool.picture.readUInt32BE(16), tool.picture.readUInt32BE(20)]);
          }
        }
        if (testCase.export) {
          const saved = await download(page, folder, false, "#export");
          assert.equal(saved.name, testCase.image.replace(/\.([dgpsur]\d[\dm]|t64|lnx)(\.gz)?$/, ".txt"));
          assert.equal(saved.bytes.toString(), tool.names);
        }
      }
      // A file refused by its size is not read past its first bytes, and the page goes on.
      if (testCase.sized && shown.messages.some((line) => line.startsWith("ERROR"))) {
        const reads = await page.evaluate(() => window.blobReads);
        assert.ok(reads.every((size) => size <= HEAD_LENGTH), `read: ${reads}`);
        demoAsked = true;
        await page.click("#demo");
        await page.waitForFunction(() =>
          document.querySelector("#command").textContent.endsWith(" demo.d64"));
      }
      if (testCase.screenshot) {
        await page.screenshot({ path: path.join(OUT, testCase.screenshot), fullPage: true });
      }
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
}

// The time from a control's input event to the listing's update (the page keeps it in the
// listing's data-redraw-ms), over a full directory of a D81 and of a G64 (web/run_tests.sh),
// ticking -nice on and off: reported, not judged, as it depends on the machine. The listing
// after the last tick is still the tool's.
test("redraw times of a full directory", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "namswap-web-"));
  const page = await browser.newPage();
  try {
    await page.goto(URL_BASE);
    await page.waitForSelector("body[data-ready=true]");
    for (const image of ["full.d81", "full.g64"]) {
      await (await page.$("#image")).uploadFile(path.join(IMAGES, image));
      await page.waitForFunction((name) =>
        document.querySelector("#command").textContent.endsWith(" " + name), {}, image);
      const times = [];
      for (let tick = 0; tick < 21; ++tick) {
        await page.click("[data-option='-nice']");
        times.push(Number(await page.evaluate(() => document.querySelector("#listing").dataset.redrawMs)));
      }
      times.sort((a, b) => a - b);
      t.diagnostic(`${image}: redraw ${times[10].toFixed(2)} ms median, ` +
                   `${times[20].toFixed(2)} ms at most, of 21`);
      fs.copyFileSync(path.join(IMAGES, image), path.join(folder, image));
      const listed = run(["-nice", "-list", image], folder);
      assert.equal(await page.evaluate(() => document.querySelector("#listing").textContent),
                   listed.stdout);
    }
  } finally {
    await page.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

// The contrast of two CSS colours "rgb(r, g, b)" as WCAG reckons it.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// A new user at 360 px wide: a hint before any image; then an image from the file input and
// the demo image after it; the document never scrolls sideways, the listing's lines read at
// 4.5:1 or more, and the file input no longer names the file once the demo image is open.
test("a narrow screen, the hint, the file input after the demo button, the listing's contrast", async () => {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 360, height: 740 });
    await page.goto(URL_BASE);
    await page.waitForSelector("body[data-ready=true]");
    const sideways = () => page.evaluate(() =>
      document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.deepEqual(await page.evaluate(() => ({
      hint: document.querySelector("#listing-hint").checkVisibility(),
      listing: document.querySelector("#listing").checkVisibility(),
    })), { hint: true, listing: false });
    assert.equal(await sideways(), 0);
    for (const image of ["full.d81", "d64-35.d64"]) {
      await (await page.$("#image")).uploadFile(path.join(IMAGES, image));
      await page.waitForFunction((name) =>
        document.querySelector("#command").textContent.endsWith(" " + name), {}, image);
      assert.equal(await sideways(), 0, image);
    }
    await page.click("[data-option='-nice']");
    await page.click("#demo");
    await page.waitForFunction(() =>
      document.querySelector("#command").textContent.endsWith(" demo.d64"));
    assert.equal(await sideways(), 0);
    assert.deepEqual(await page.evaluate(() => ({
      value: document.querySelector("#image").value,
      files: document.querySelector("#image").files.length,
      hint: document.querySelector("#listing-hint").checkVisibility(),
    })), { value: "", files: 0, hint: false });
    // Each kind of line and cell: unchanged, changed, reversed in each.
    const colours = await page.evaluate(() => {
      const listing = document.querySelector("#listing");
      const background = getComputedStyle(listing).backgroundColor;
      const pairs = [];
      for (const row of listing.children) {
        pairs.push([getComputedStyle(row).color, background, row.className]);
        for (const cell of row.querySelectorAll(".rev")) {
          const style = getComputedStyle(cell);
          pairs.push([style.color, style.backgroundColor, row.className + " rev"]);
        }
      }
      return pairs;
    });
    for (const kind of ["", "changed", " rev"]) {
      assert.ok(colours.some(([, , shown]) => shown === kind), `no ${kind || "unchanged"} line in the demo`);
    }
    for (const [color, background, kind] of colours) {
      assert.ok(contrast(color, background) >= 4.5, `${kind || "unchanged"}: ${color} on ${background}`);
    }
  } finally {
    await page.close();
  }
});

// Two images dropped at once: the first opens, and the list of the drop opens the other; each
// listing is the tool's.
test("two images dropped, a list to switch between", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "namswap-web-"));
  const page = await browser.newPage();
  try {
    await page.goto(URL_BASE);
    await page.waitForSelector("body[data-ready=true]");
    const images = ["d64-35.d64", "d81.d81"];
    await page.evaluate((files) => {
      const transfer = new DataTransfer();
      for (const { name, bytes } of files) {
        transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
      }
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
    }, images.map((name) => ({ name, bytes: fs.readFileSync(path.join(IMAGES, name)).toString("base64") })));
    for (const [index, image] of images.entries()) {
      if (index > 0) await page.select("#dropped", String(index));
      await page.waitForFunction((name) =>
        document.querySelector("#command").textContent.endsWith(" " + name), {}, image);
      fs.copyFileSync(path.join(IMAGES, image), path.join(folder, image));
      assert.equal(await page.evaluate(() => document.querySelector("#listing").textContent),
                   run(["-list", image], folder).stdout);
      assert.deepEqual(await page.evaluate(() =>
        Array.from(document.querySelectorAll("#dropped option"), (option) => option.textContent)), images);
    }
  } finally {
    await page.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

// axe-core over the whole page, before any image and with the demo image open, wide and at
// 360 px: no violations of any rule it runs.
test("axe-core finds no violations", async () => {
  const axe = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  const page = await browser.newPage();
  const check = async (when) => {
    await page.addScriptTag({ content: axe });
    const violations = await page.evaluate(async () =>
      (await axe.run(document, { resultTypes: ["violations"] })).violations.map((violation) =>
        `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`));
    assert.deepEqual(violations, [], when);
  };
  try {
    for (const width of [1000, 360]) {
      await page.setViewport({ width, height: 860 });
      await page.goto(URL_BASE);
      await page.waitForSelector("body[data-ready=true]");
      await check(`${width} px, before any image`);
      await page.click("#demo");
      await page.waitForFunction(() => document.querySelector("#screen").dataset.drawn !== undefined);
      await check(`${width} px, the demo image open`);
    }
  } finally {
    await page.close();
  }
});
