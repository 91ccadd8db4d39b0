// The dashboard page in headless Chromium against a running agent. Started
// by tests/system/dashboard_test.sh inside the test's own network
// namespace; the browser talks to localhost only. Prints one "ok" or "FAIL"
// line per check and exits with status 1 when any failed.
//
//   node dashboard_check.mjs lan|offline
//
// lan: an agent on the test LAN with the stored devices, events, latency
//   and speed result of the test's state.json: the overview, chart (also
//   drawn while hidden), tables, navigation, pairing and the paired
//   clients with their "Remove", sign-out and the reload on 401, rename,
//   the manifest and icon, layout at two window sizes with screenshots,
//   both origins the page is served from, no Content-Security-Policy
//   violation, a browser on the network signing in with the pairing code
//   (the agent's LAN address), renaming and signing out, and the agent
//   stopped at the end.
// offline: a fresh agent with no network: the placeholders before the
//   first replies, "No network" in the bad colour, no events, a chart with
//   no line, and a refresh that stops at the first bad reply.
//
// The environment says where things are:
//   DASH_PORT, API_PORT   the agent's dashboard and API ports
//   CONFIG                its config.json
//   AGENT_PID             its process (lan: stopped at the end)
//   PAGE_FILE             src/web/dashboard.html, the bytes it must serve
//   EXPECT_OS, EXPECT_SUBNET, EXPECT_HOSTS, EXPECT_SPEED_DOWN,
//   EXPECT_SPEED_UP       what the agent reports, as the test set it up
//   SHOTS                 folder for the screenshots (lan)
//   QR_PNG, PAIR_JSON     where the QR box's picture and the /api/pairing
//                         reply it shows go (lan)
//   WORK                  a folder for the browser's fresh profile
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

import { env, expect, expectTrue, fail, finish, ok } from "./checks.mjs";

const mode = process.argv[2];
const DASH = `http://localhost:${env("DASH_PORT")}`;
const HTTPS = `https://localhost:${env("API_PORT")}`;
const READ = `http://127.0.0.1:${env("DASH_PORT")}`; // the test's own reads
const WAIT_MS = 10000; // the bound of every wait for the page


async function readJson(p) {
  const reply = await fetch(READ + p, { signal: AbortSignal.timeout(5000) });
  if (!reply.ok) throw new Error(`GET ${p}: ${reply.status}`);
  return reply.json();
}
const configName = () => JSON.parse(fs.readFileSync(env("CONFIG"), "utf8")).name;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// waitFor LABEL FN: polls FN (a promise of a truthy value) for WAIT_MS.
async function waitFor(what, fn, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      if (Date.now() >= deadline) throw e;
    }
    if (Date.now() >= deadline) throw new Error(`no ${what} within ${ms} ms`);
    await sleep(100);
  }
}

// The fields of /api/status that the page shows; uptimeSec moves every
// second and is not among them.
const shownStatus = (s) => {
  const { uptimeSec, lastScan, ...rest } = s;
  return rest;
};

// stableRefresh PAGE PATHS: the agent's replies on PATHS read before and
// after one refresh of the page, until both reads agree (the agent's
// checks change its latency and uptime figures every 30 s); those replies.
async function stableRefresh(page, paths) {
  const readAll = async () =>
    Promise.all(paths.map(async (p) => (p === "/api/status" ? shownStatus(await readJson(p)) : readJson(p))));
  for (let attempt = 0; attempt < 5; attempt++) {
    const before = await readAll();
    await page.evaluate(() => refresh());
    const after = await readAll();
    if (JSON.stringify(before) === JSON.stringify(after)) return after;
  }
  throw new Error(`the agent's replies on ${paths.join(", ")} kept changing`);
}

// Every request the page makes, in order, with the order of its answer's
// header (answered) and of its end (the body read, or the failure).
function recordRequests(page) {
  const log = [];
  let seq = 0;
  page.on("request", (r) =>
    log.push({ r, url: r.url(), method: r.method(), type: r.resourceType(), start: ++seq, end: 0, failed: false }));
  const ended = (failed) => (r) => {
    const entry = log.find((e) => e.r === r);
    if (entry) Object.assign(entry, { end: ++seq, failed });
  };
  page.on("requestfinished", ended(false));
  page.on("requestfailed", ended(true));
  page.on("response", (response) => {
    const entry = log.find((e) => e.r === response.request());
    if (entry) entry.answered = ++seq;
  });
  return log;
}
const apiPath = (url) => {
  const u = new URL(url);
  return u.pathname + u.search;
};

const text = (page, sel) => page.locator(sel).first().textContent({ timeout: WAIT_MS });
// A card value: the large part (the element's own text) and the small part.
const cardValue = (page, id) =>
  page.evaluate((id) => {
    const el = document.getElementById(id);
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join("");
    const small = el.querySelector("small");
    return [own, small ? small.textContent : null];
  }, id);
const tableRows = (page, tbody) =>
  page.evaluate(
    (id) => [...document.getElementById(id).rows].map((tr) => [...tr.cells].map((td) => td.textContent)),
    tbody,
  );

// The chart as drawn: view box, line points, loss bars, label.
const chart = (page) =>
  page.evaluate(() => {
    const svg = document.getElementById("chart");
    const line = svg.querySelector("polyline");
    const style = (el) => (el ? getComputedStyle(el) : null);
    return {
      viewBox: svg.getAttribute("viewBox"),
      width: svg.getBoundingClientRect().width,
      height: svg.getBoundingClientRect().height,
      aspect: svg.getAttribute("preserveAspectRatio"),
      // user units to screen pixels: 1, 1 when nothing is stretched
      scale: [svg.getScreenCTM().a, svg.getScreenCTM().d],
      labelWidth: svg.querySelector("text") ? svg.querySelector("text").getBoundingClientRect().width : null,
      points: line ? line.getAttribute("points") : null,
      stroke: line ? [style(line).stroke, style(line).strokeWidth, style(line).fill] : null,
      bars: [...svg.querySelectorAll("rect")].map((r) => ({
        x: r.getAttribute("x"), y: r.getAttribute("y"), width: r.getAttribute("width"), height: r.getAttribute("height"),
        fill: style(r).fill, opacity: style(r).fillOpacity,
      })),
      labels: [...svg.querySelectorAll("text")].map((t) => ({
        text: t.textContent, x: t.getAttribute("x"), y: t.getAttribute("y"), fill: style(t).fill, size: style(t).fontSize,
      })),
      other: [...svg.children].filter((c) => !["polyline", "rect", "text"].includes(c.tagName)).length,
    };
  });

async function launch(work) {
  const profile = fs.mkdtempSync(path.join(work, "chromium-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
    ],
    // Times in the tables follow the browser's locale and zone: fixed here
    // so that the expected texts are known.
    locale: "en-GB",
    timezoneId: "UTC",
    viewport: { width: 1280, height: 800 },
    ignoreHTTPSErrors: true, // the agent's self-signed certificate
  });
  context.setDefaultTimeout(WAIT_MS);
  return context;
}

// Waits until a refresh has filled the overview and drawn the chart.
async function loaded(page) {
  await page.waitForFunction(
    () => document.getElementById("footer").textContent !== "…" && document.querySelector("#chart text") !== null,
    null, { timeout: WAIT_MS });
}

// The Content-Security-Policy violations the browser reports in the page:
// the agent's policy admits only the page's own <style> and <script>
// blocks, so a style attribute or handler in any markup shows here.
async function watchPolicy(page) {
  await page.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.policyViolations.push(`${e.violatedDirective}: ${e.blockedURI || "inline"} ${e.sample || ""}`.trim()));
  });
}
const policyViolations = (page) => page.evaluate(() => window.policyViolations);

async function openPage(context, url) {
  const page = await context.newPage();
  await watchPolicy(page);
  const requests = recordRequests(page);
  await page.goto(url, { timeout: WAIT_MS });
  await loaded(page);
  return { page, requests };
}

const COLOURS = {
  background: "rgb(7, 11, 20)", panel: "rgb(14, 21, 36)", field: "rgb(20, 29, 48)", line: "rgb(36, 49, 77)",
  text: "rgb(234, 240, 250)", secondary: "rgb(154, 168, 194)", muted: "rgb(100, 115, 143)",
  accent: "rgb(34, 211, 238)", good: "rgb(163, 230, 53)", bad: "rgb(248, 113, 113)", buttonText: "rgb(4, 32, 42)",
};
// The tag's text colour and its faint background's colour.
const tagColours = (page) =>
  page.evaluate(() => {
    const s = getComputedStyle(document.getElementById("tag"));
    return [s.color, s.backgroundColor.replace(/, 0\.\d+\)$/, ", faint)")];
  });
const GOOD_TAG = [COLOURS.good, "rgba(163, 230, 53, faint)"];
const BAD_TAG = [COLOURS.bad, "rgba(248, 113, 113, faint)"];

// The pairing section's rows of paired clients as the page should show
// them for the clients of an /api/pairing reply.
const clientRowsOf = (clients) =>
  clients.length === 0
    ? [["Nothing paired yet"]]
    : clients.map((c) => [c.device + (c.you ? " (this browser)" : ""), shownDate(c.created), "Remove"]);
const shownDate = (t) =>
  new Intl.DateTimeFormat("en-GB", { day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit", timeZone: "UTC" })
    .format(new Date(t.replace(/(\.\d{3})\d+/, "$1")));
const REFRESH_STEPS = ["/api/status", "/api/events", "/api/devices", "/api/latency?hours=24", "/api/pairing"];

// --- the LAN run ----------------------------------------------------------------

async function lanRun(context) {
  const front = await fetch(READ + "/", { signal: AbortSignal.timeout(5000) });
  const served = Buffer.from(await front.arrayBuffer());
  expectTrue("GET / serves src/web/dashboard.html byte for byte", served.equals(fs.readFileSync(env("PAGE_FILE"))),
    `${served.length} bytes served`);

  const source = served.toString("utf8");
  const blocks = (tag) => [...source.matchAll(new RegExp(`<${tag}\\b[^>]*>`, "gi"))].map((m) => m[0]);
  expect("the page holds one <style> and one <script> block, neither with attributes, and no style or on* attribute",
    [blocks("style"), blocks("script"), /\sstyle\s*=/i.test(source), /\son[a-z]+\s*=/i.test(source), /javascript:/i.test(source)],
    [["<style>"], ["<script>"], false, false, false]);
  // The agent's policy names the page's two blocks by their SHA-256: a
  // block changed without the policy following would not run.
  const blockHash = (tag) => {
    const m = source.match(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`));
    return m ? `'sha256-${crypto.createHash("sha256").update(m[1], "utf8").digest("base64")}'` : null;
  };
  const policy = (front.headers.get("content-security-policy") || "").split(";").map((d) => d.trim());
  expect("the page's Content-Security-Policy admits its own <script> and <style> blocks by hash, and nothing from elsewhere",
    ["default-src", "script-src", "style-src"].map((name) => policy.find((d) => d.startsWith(`${name} `))),
    ["default-src 'none'", `script-src ${blockHash("script")}`, `style-src ${blockHash("style")}`]);

  const { page, requests } = await openPage(context, DASH + "/");

  const doc = await page.evaluate(() => ({
    title: document.title, lang: document.documentElement.lang, charset: document.characterSet,
    viewport: document.querySelector('meta[name="viewport"]')?.content,
    themeColor: document.querySelector('meta[name="theme-color"]')?.content,
    links: [...document.querySelectorAll("link")].map((l) => [l.rel, l.getAttribute("href")]),
  }));
  expect("the document: title, language, character set, viewport, theme colour, manifest and icons", doc,
    { title: "Brimol Agent", lang: "en", charset: "UTF-8", viewport: "width=device-width, initial-scale=1",
      themeColor: "#070B14",
      links: [["manifest", "/manifest.webmanifest"], ["icon", "/icon.png"], ["apple-touch-icon", "/icon.png"]] });
  try {
    const manifestReply = await fetch(READ + "/manifest.webmanifest", { signal: AbortSignal.timeout(5000) });
    const manifest = await manifestReply.json();
    expect("the manifest the page links to: its fields", [manifestReply.headers.get("content-type"), manifest],
      ["application/manifest+json", { name: "Brimol Agent", short_name: "Brimol", start_url: "/", scope: "/", display: "standalone",
        background_color: "#070B14", theme_color: "#070B14",
        icons: [{ src: "/icon.png", sizes: "512x512", type: "image/png", purpose: "any" }] }]);
    const iconReply = await fetch(READ + manifest.icons[0].src, { signal: AbortSignal.timeout(5000) });
    const icon = Buffer.from(await iconReply.arrayBuffer());
    expect("the icon it names: a 512 × 512 PNG, the bytes of src/web/icon.png",
      [iconReply.headers.get("content-type"), icon.subarray(1, 4).toString(), icon.readUInt32BE(16), icon.readUInt32BE(20),
        icon.equals(fs.readFileSync(path.join(path.dirname(env("PAGE_FILE")), "icon.png")))],
      ["image/png", "PNG", 512, 512, true]);
  } catch (e) {
    fail("the manifest and icon the page links to are served", e.message);
  }

  // The first refresh: one step after the other, each waiting for the last.
  await page.waitForFunction(() => document.getElementById("code").textContent !== "…", null, { timeout: WAIT_MS });
  const first = requests.filter((e) => new URL(e.url).pathname.startsWith("/api/")).slice(0, 5);
  expect("the first refresh asks status, events, devices, latency and pairing in that order",
    first.map((e) => `${e.method} ${apiPath(e.url)}`), REFRESH_STEPS.map((p) => `GET ${p}`));
  expectTrue("each step of the refresh starts after the step before has its answer",
    first.every((e, i) => i === 0 || (first[i - 1].end > 0 && e.start > first[i - 1].end)),
    JSON.stringify(first.map((e) => [apiPath(e.url), e.start, e.end])));

  const [status, events, devices, latency] =
    await stableRefresh(page, ["/api/status", "/api/events", "/api/devices", "/api/latency?hours=24"]);
  expect("the tag for a monitored network in the good colour", await tagColours(page), GOOD_TAG);

  // --- overview
  expect("the heading is the agent's name", await text(page, "#name"), status.name);
  expect("the tag names the network the agent monitors", await text(page, "#tag"), `Monitoring ${env("EXPECT_SUBNET")}`);
  expect("the agent reports that network", status.network && status.network.subnet, env("EXPECT_SUBNET"));
  const cards = await page.evaluate(() =>
    [...document.querySelectorAll(".cards .card")].map((c) => c.querySelector(".label").textContent));
  expect("the four cards, in order", cards, ["Devices online", "Watched cameras", "Internet 24 h", "Last speed test"]);
  const cardRows = [
    ["Devices online: online, then /total in small type", "devices-online",
      [String(status.devicesOnline), `/${status.devicesTotal}`]],
    ["Watched cameras: up, then /total in small type", "cameras-online",
      [String(status.camerasOnline), `/${status.camerasTotal}`]],
    ["Internet 24 h: one decimal and %", "internet", [`${status.internet.uptimePct24h.toFixed(1)}%`, null]],
    ["Last speed test: down rounded, then up rounded and the units in small type", "speed",
      [env("EXPECT_SPEED_DOWN"), ` ↓ ${env("EXPECT_SPEED_UP")} ↑ Mbps`]],
  ];
  for (const [label, id, want] of cardRows) expect(label, await cardValue(page, id), want);
  expect("the footer: version and platform", await text(page, "#footer"), `v1.0.0 · ${env("EXPECT_OS")}`);

  // --- chart
  const drawn = await chart(page);
  const W = drawn.width;
  expect("the chart: 160 px high, its view box the element's size, drawn at scale 1 and never stretched",
    [drawn.height, drawn.viewBox, drawn.scale, drawn.aspect], [160, `0 0 ${W} 160`, [1, 1], null]);
  const measured = latency.filter((s) => s.ms >= 0);
  const top = Math.max(50, ...measured.map((s) => s.ms));
  expect("the stored samples peak at 30 ms", Math.max(...measured.map((s) => s.ms)), 30);
  expect("the label: the scale's top of at least 50, at 4,12 in the muted colour at size 10", drawn.labels,
    [{ text: "50 ms", x: "4", y: "12", fill: COLOURS.muted, size: "10px" }]);
  const points = (drawn.points || "").split(" ").filter(Boolean).map((p) => p.split(","));
  expect("one point per sample of 0 ms or more, in the order received (negative ones left out)",
    points.map((p) => p[1]), measured.map((s) => (160 - 8 - (s.ms / top) * 144).toFixed(1)));
  const at30 = measured.findIndex((s) => s.ms === 30);
  expect("the 30 ms sample lies at y = 160 - 8 - 30/50 * 144", points[at30] && points[at30][1], "65.6");
  const now = Date.now();
  const xOf = (t) => ((Date.parse(t) - (now - 86400000)) / 86400000) * W;
  const xErrors = points.map((p, i) => Math.abs(Number(p[0]) - xOf(measured[i].t)));
  expectTrue("each point's x is its time in the last 24 hours across the width (within 1 px)",
    points.length > 0 && xErrors.every((e) => e < 1), JSON.stringify({ points, xErrors }));
  expectTrue("coordinates are written with one decimal", points.flat().every((c) => /^-?\d+\.\d$/.test(c)),
    drawn.points);
  expect("the line: accent colour, 1.6 px, no fill", drawn.stroke, [COLOURS.accent, "1.6px", "none"]);
  const lossy = latency.filter((s) => s.loss >= 1);
  expect("one loss bar per sample with loss of 1 or more: at its x, from the top, 3 px wide, 160 high, red at 35 %",
    drawn.bars.map((b, i) => ({ ...b, x: i < lossy.length && Math.abs(Number(b.x) - xOf(lossy[i].t)) < 1 })),
    lossy.map(() => ({ x: true, y: "0", width: "3", height: "160", fill: "rgb(248, 113, 113)", opacity: "0.35" })));
  expect("nothing else in the chart", drawn.other, 0);

  // Drawn while the overview is hidden (a refresh while Events is shown),
  // then shown: the same drawing as one made in view.
  await page.getByRole("link", { name: "Events", exact: true }).click();
  await page.evaluate(() => refresh());
  await page.getByRole("link", { name: "Overview", exact: true }).click();
  const unhidden = await chart(page);
  const unhiddenNow = Date.now();
  const unhiddenXs = (unhidden.points || "").split(" ").filter(Boolean).map((p) => Number(p.split(",")[0]));
  const xErrorsUnhidden = unhiddenXs.map((x, i) =>
    Math.abs(x - ((Date.parse(measured[i].t) - (unhiddenNow - 86400000)) / 86400000) * unhidden.width));
  expect("drawn while hidden, then shown: the view box the element's size, at scale 1, the label as wide as when drawn in view",
    [unhidden.viewBox, unhidden.scale, unhidden.labelWidth, unhidden.labels.map((l) => l.text)],
    [`0 0 ${unhidden.width} 160`, [1, 1], drawn.labelWidth, ["50 ms"]]);
  expectTrue("drawn while hidden, then shown: each point's x is its time across the chart's real width (within 1 px)",
    unhiddenXs.length === measured.length && xErrorsUnhidden.every((e) => e < 1), JSON.stringify({ unhiddenXs, xErrorsUnhidden }));

  // --- events
  const newestFirst = [...events].reverse();
  const shownTime = {
    "2026-01-05T10:00:00Z": "05 Jan, 10:00",
    "2026-01-05T10:00:01.123456789Z": "05 Jan, 10:00",
    "2026-01-05T11:30:00+01:00": "05 Jan, 10:30",
    "2026-02-28T23:59:59.999Z": "28 Feb, 23:59",
  };
  const all = await tableRows(page, "all-events");
  const recent = await tableRows(page, "recent-events");
  expect("the events table: every event, newest first (title and detail)", all.map((r) => r.slice(1)),
    newestFirst.map((e) => [e.title, e.detail]));
  expect("recent events: the last 8, newest first", recent.map((r) => r.slice(1)),
    newestFirst.slice(0, 8).map((e) => [e.title, e.detail]));
  for (const [time, want] of Object.entries(shownTime)) {
    const i = newestFirst.findIndex((e) => e.time === time);
    expect(`event time ${time} shows day, short month, hour and minute (en-GB, UTC)`, i >= 0 ? all[i][0] : "(no such event)", want);
  }
  const bold = newestFirst.findIndex((e) => e.title === "<b>bold</b>");
  expect("a title holding <b>bold</b> shows those characters", bold >= 0 ? all[bold][1] : "(no such event)", "<b>bold</b>");
  expect("no markup from agent text: no <b> or <i> element in the tables",
    await page.evaluate(() => document.querySelectorAll("main b, main i").length), 0);
  expect("the Detail column in the secondary colour",
    await page.evaluate(() => [...document.querySelectorAll("#all-events tr td:nth-child(3)")].map((td) => getComputedStyle(td).color)),
    newestFirst.map(() => COLOURS.secondary));

  // --- devices
  const deviceRows = await tableRows(page, "device-rows");
  expect("one device row per device, in the order received: ip, name or maker or Unknown (and the model under it), MAC or —, type, ports",
    deviceRows.map((r) => r.slice(1)),
    devices.map((d) => [d.ip, (d.hostname || d.vendor || "Unknown") + (d.model || ""), d.mac || "—", d.type,
      (d.openPorts || []).join(" ")]));
  const rowOf = (ip) => deviceRows[devices.findIndex((d) => d.ip === ip)];
  const fixedRows = [
    ["a device with neither host name nor vendor, and no MAC", "10.9.9.9", ["Unknown", "—"]],
    ["a device with a vendor only", "192.168.77.200", ["Hewlett Packard", "3C:52:82:00:00:C8"]],
    ["a device with a host name, a vendor and a model", "192.168.77.30", ["nas.lanDS220+", "AA:BB:CC:00:00:30"]],
    ["a device whose name and model hold markup", "192.168.77.40", ["<i>Den</i> & \"TV\"<b>OLED55</b>", "AA:BB:CC:00:00:40"]],
  ];
  for (const [label, ip, want] of fixedRows) expect(`${label} (${ip})`, rowOf(ip) ? rowOf(ip).slice(2, 4) : null, want);
  expect("the model on a line of its own under the name, in the secondary colour",
    await page.evaluate(() => [...document.querySelectorAll("#device-rows .model")].map((m) =>
      [m.textContent, getComputedStyle(m).display, getComputedStyle(m).color])),
    devices.filter((d) => d.model).map((d) => [d.model, "block", COLOURS.secondary]));
  expect("ports joined by single spaces", rowOf("192.168.77.30") && rowOf("192.168.77.30")[5], "22 80 445");
  expect("status dots: good colour when online, muted otherwise",
    await page.evaluate(() => [...document.querySelectorAll("#device-rows .dot")].map((d) => getComputedStyle(d).backgroundColor)),
    devices.map((d) => (d.online ? COLOURS.good : COLOURS.muted)));
  expect("address, MAC and ports in the monospace font at 12.5 px",
    await page.evaluate(() => [2, 4, 6].map((n) => {
      const s = getComputedStyle(document.querySelector(`#device-rows tr td:nth-child(${n})`));
      return [/mono/i.test(s.fontFamily), s.fontSize];
    })), [[true, "12.5px"], [true, "12.5px"], [true, "12.5px"]]);

  // --- look
  const styleRows = [
    ["page background", "body", "backgroundColor", COLOURS.background],
    ["main text", "body", "color", COLOURS.text],
    ["text size", "body", "fontSize", "14px"],
    ["line height 1.45", "body", "lineHeight", "20.3px"],
    ["navigation column background", "nav", "backgroundColor", COLOURS.panel],
    ["navigation column width", "nav", "width", "210px"],
    ["navigation column stays in place", "nav", "position", "fixed"],
    ["active link text", "nav a.active", "color", COLOURS.accent],
    ["footer", "#footer", "color", COLOURS.muted],
    ["card background", ".card", "backgroundColor", COLOURS.panel],
    ["card border", ".card", "borderTopColor", COLOURS.line],
    ["card corners", ".card", "borderTopLeftRadius", "14px"],
    ["card padding", ".card", "paddingTop", "14px"],
    ["card label size", ".card .label", "fontSize", "11px"],
    ["card label colour", ".card .label", "color", COLOURS.muted],
    ["card value size", ".card .value", "fontSize", "26px"],
    ["card value weight", ".card .value", "fontWeight", "800"],
    ["card value's small part size", ".card .value small", "fontSize", "13px"],
    ["card value's small part colour", ".card .value small", "color", COLOURS.secondary],
    ["tag text", "#tag", "color", COLOURS.good],
    ["table header", "th", "color", COLOURS.muted],
    ["table rules", "th", "borderBottomColor", COLOURS.line],
  ];
  for (const [label, sel, prop, want] of styleRows) {
    expect(`look: ${label}`, await page.evaluate(([s, p]) => getComputedStyle(document.querySelector(s))[p], [sel, prop]), want);
  }
  const faint = await page.evaluate(() =>
    ["nav a.active", "#tag"].map((s) => getComputedStyle(document.querySelector(s)).backgroundColor));
  expect("faint backgrounds: accent behind the active link, good behind the tag",
    faint.map((c) => c.replace(/, 0\.\d+\)$/, ", faint)")),
    ["rgba(34, 211, 238, faint)", "rgba(163, 230, 53, faint)"]);

  // --- navigation and pairing
  const sections = ["overview", "devices", "events", "pair"];
  const links = ["Overview", "Devices", "Events", "Pair a phone"];
  for (let i = sections.length - 1; i >= 0; i--) {
    await page.getByRole("link", { name: links[i], exact: true }).click();
    const state = await page.evaluate(() => ({
      shown: [...document.querySelectorAll("main section")].filter((s) => s.offsetParent !== null).map((s) => s.id),
      active: [...document.querySelectorAll("nav a")].filter((a) => a.classList.contains("active")).map((a) => a.textContent),
    }));
    expect(`a click on "${links[i]}" shows that section alone and marks that link alone`, state,
      { shown: [sections[i]], active: [links[i]] });
  }
  expect("headings of the sections", await page.evaluate(() => [...document.querySelectorAll("main section h1")]
    .map((h) => h.firstChild.textContent)), [status.name, "Devices", "Events", "Pair a phone or a browser"]);

  // clickPair PAGE REQUESTS: a click on "Pair a phone" and the fetch of
  // /api/pairing it starts, read to its end; false when it starts none.
  const clickPair = async (p, log) => {
    const mark = log.length;
    await p.getByRole("link", { name: "Pair a phone", exact: true }).click();
    return waitFor("a fetch of /api/pairing", async () => {
      const fetched = log.slice(mark).find((e) => apiPath(e.url) === "/api/pairing");
      return fetched && fetched.end > 0 && (await sleep(200), true); // the page reads the reply after its end
    }).catch(() => false);
  };
  expectTrue("each click on \"Pair a phone\" fetches the pairing data anew",
    (await clickPair(page, requests)) && (await clickPair(page, requests)));
  await page.waitForFunction(() => document.querySelector("#qr svg") !== null, null, { timeout: WAIT_MS });
  const pair = await readJson("/api/pairing");
  fs.writeFileSync(env("PAIR_JSON"), JSON.stringify(pair));
  const shownPair = await page.evaluate(() =>
    ["code", "fingerprint", "hosts", "urls", "paired"].map((id) => document.getElementById(id).textContent));
  expect("pairing code, security code, addresses and the dashboard's addresses on the network (two spaces apart), the number paired, as /api/pairing has them",
    shownPair, [pair.code, pair.fingerprint, pair.hosts.join("  "), pair.hosts.map((h) => `https://${h}:${pair.port}`).join("  "),
      String(pair.paired)]);
  expect("the addresses shown: the agent's one address on the LAN, and the dashboard there on the API port",
    shownPair.slice(2, 4), [env("EXPECT_HOSTS"), `https://${env("EXPECT_HOSTS")}:${env("API_PORT")}`]);
  expect("the explanation lines: the app, then a browser on the network",
    [await page.locator("#app-hint").textContent(), await page.locator("#browser-hint").textContent()],
    ['Open Brimol on your phone → Agents → Add → Scan QR. Or tap "Enter code".',
      "Or open the dashboard's address below in a browser on another computer or phone on this network and enter the pairing code there. " +
      "The browser warns about the agent's own certificate: its security code must match the one shown here."]);
  const qr = await page.evaluate(() => {
    const box = document.getElementById("qr");
    const svg = box.querySelector("svg");
    const b = getComputedStyle(box);
    return {
      svg: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
      box: [box.getBoundingClientRect().width, box.getBoundingClientRect().height, b.backgroundColor, b.borderTopLeftRadius, b.paddingTop],
      same: box.innerHTML === svg.outerHTML,
    };
  });
  expect("the QR: the agent's 240 px svg in a white 260 × 260 box with 12 px corners and 10 px padding", qr,
    { svg: [240, 240], box: [260, 260, "rgb(255, 255, 255)", "12px", "10px"], same: true });
  expect("the QR box holds the agent's svg as markup, node for node", await page.evaluate((svg) => {
    const parsed = new DOMParser().parseFromString(svg, "image/svg+xml").documentElement;
    return document.getElementById("qr").firstElementChild.isEqualNode(parsed);
  }, pair.svg), true);
  await page.locator("#qr").screenshot({ path: env("QR_PNG"), timeout: WAIT_MS });
  const codeStyle = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById("code"));
    return [s.fontSize, s.fontWeight, s.letterSpacing, /mono/i.test(s.fontFamily)];
  });
  expect("the pairing code: 30 px, extra bold, 4 px letter spacing, monospace", codeStyle, ["30px", "800", "4px", true]);
  expect("the field's placeholder and the button", await page.evaluate(() =>
    [document.getElementById("new-name").placeholder, document.getElementById("save").textContent]), ["Rename this agent", "Save"]);
  expect("button colours: dark text on the accent", await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById("save"));
    return [s.color, s.backgroundColor];
  }), [COLOURS.buttonText, COLOURS.accent]);
  expect("text field background", await page.evaluate(() => getComputedStyle(document.getElementById("new-name")).backgroundColor),
    COLOURS.field);

  // --- paired clients: a phone pairs, the list shows it, "Remove" unpairs it
  expect("before any pairing: one row \"Nothing paired yet\" and no \"Sign out\" on this computer's page",
    [await tableRows(page, "clients"), await page.locator("#signout").isVisible()], [clientRowsOf(pair.clients), false]);
  const phone = '<b>Kim</b>\'s "phone" & co';
  const pairReply = await fetch(READ + "/api/pair", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: pair.code, device: phone }),
    signal: AbortSignal.timeout(5000),
  });
  expect("a phone pairs with the code shown", pairReply.status, 200);
  await clickPair(page, requests);
  const withPhone = await readJson("/api/pairing");
  expect("the agent lists the phone as one client, not this page's", withPhone.clients.map((c) => [c.device, c.you]), [[phone, false]]);
  expect("its row: the device name as text, when it paired (en-GB, UTC), a \"Remove\" button; the count follows",
    [await tableRows(page, "clients"), await text(page, "#paired")], [clientRowsOf(withPhone.clients), "1"]);
  expect("no markup from the device name", await page.evaluate(() => document.querySelectorAll("#clients b").length), 0);
  const removeButton = page.locator("#clients button", { hasText: "Remove" });
  expect("the \"Remove\" button: a plain outline in the main text colour",
    await removeButton.evaluate((b) => [getComputedStyle(b).color, getComputedStyle(b).borderTopColor]), [COLOURS.text, COLOURS.line]);
  const removeMark = requests.length;
  const [removed] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${DASH}/api/unpair/client`, { timeout: WAIT_MS }),
    removeButton.click(),
  ]);
  expect("\"Remove\" posts the client's tokenHash as JSON from the page's own origin, and the agent accepts it",
    [removed.request().method(), removed.request().postDataJSON(), (await removed.request().allHeaders())["content-type"],
      (await removed.request().allHeaders()).origin, removed.status(), await removed.text()],
    ["POST", { tokenHash: withPhone.clients[0].tokenHash }, "application/json", DASH, 200, '{"ok":true}\n']);
  await waitFor("the list without the phone", async () => (await tableRows(page, "clients"))[0][0] === "Nothing paired yet")
    .catch(() => {});
  expect("after the answer a refresh runs and the list is empty again",
    [requests.slice(removeMark).filter((e) => e.method === "GET").map((e) => apiPath(e.url)).slice(0, REFRESH_STEPS.length),
      await tableRows(page, "clients"), (await readJson("/api/pairing")).clients],
    [REFRESH_STEPS, [["Nothing paired yet"]], []]);

  // --- rename
  const nameBefore = configName();
  for (const blank of ["", "   ", " \t "]) {
    const mark = requests.length;
    await page.locator("#new-name").fill(blank);
    await page.locator("#save").click();
    await sleep(1000); // nothing is to come; a second for a request that should not
    expect(`"Save" with ${JSON.stringify(blank)} sends nothing and refreshes nothing`,
      requests.slice(mark).map((e) => `${e.method} ${apiPath(e.url)}`), []);
    expect(`"Save" with ${JSON.stringify(blank)}: config.json keeps the name`, configName(), nameBefore);
  }

  const typed = '  Front <desk> & "hall"  ';
  const wanted = 'Front <desk> & "hall"';
  await page.locator("#new-name").fill(typed);
  const mark = requests.length;
  const [posted] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${DASH}/api/name`, { timeout: WAIT_MS }),
    page.locator("#save").click(),
  ]);
  const req = posted.request();
  expect("\"Save\" posts the trimmed name as JSON from the page's own origin, and the agent accepts it",
    [req.method(), req.postDataJSON(), (await req.allHeaders())["content-type"], (await req.allHeaders()).origin,
      posted.status(), await posted.text()],
    ["POST", { name: wanted }, "application/json", DASH, 200, '{"ok":true}\n']);
  await waitFor("the new name in the heading", async () => (await text(page, "#name")) === wanted).catch(() => {});
  expect("after the answer a refresh runs: the heading shows the new name (as text)",
    [await text(page, "#name"), requests.slice(mark + 1).some((e) => apiPath(e.url) === "/api/status" &&
      e.start > requests[mark].answered)], [wanted, true]);
  expect("config.json holds the new name", configName(), wanted);
  expect("the field keeps what was typed", await page.locator("#new-name").inputValue(), typed);

  // --- the same page over HTTPS on the API port
  {
    const https = await openPage(context, HTTPS + "/");
    expect(`over ${HTTPS}: the overview is filled`, [await text(https.page, "#name"), await text(https.page, "#tag")],
      [wanted, `Monitoring ${env("EXPECT_SUBNET")}`]);
    await https.page.getByRole("link", { name: "Pair a phone", exact: true }).click();
    await https.page.locator("#new-name").fill("Hall");
    const [reply] = await Promise.all([
      https.page.waitForResponse((r) => r.url() === `${HTTPS}/api/name`, { timeout: WAIT_MS }),
      https.page.locator("#save").click(),
    ]);
    expect(`over ${HTTPS}: the rename's origin is admitted`,
      [(await reply.request().allHeaders()).origin, reply.status()], [HTTPS, 200]);
    await waitFor("the name Hall", async () => (await text(https.page, "#name")) === "Hall").catch(() => {});
    expect(`over ${HTTPS}: the heading follows`, await text(https.page, "#name"), "Hall");

    // A browser signed in over the network: the agent marks its own
    // pairing "you" (here a stand-in reply, as this computer's page has no
    // cookie). It shows "(this browser)" and "Sign out", which posts to
    // /signout and goes to "/".
    const real = await readJson("/api/pairing");
    const signedIn = {
      ...real, paired: 2,
      clients: [{ device: "Pixel 8", created: "2026-01-05T10:00:00Z", tokenHash: "a".repeat(64), you: false },
        { device: "Browser (Chrome 120 on Linux)", created: "2026-01-06T11:30:00.123456789Z", tokenHash: "b".repeat(64), you: true }],
    };
    const standIn = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(signedIn) });
    for (const p of [page, https.page]) {
      await p.route("**/api/pairing", standIn);
      await p.evaluate(() => refresh());
    }
    expect(`over ${HTTPS}, for a signed-in browser: its row marked "(this browser)", "Sign out" in the navigation`,
      [await tableRows(https.page, "clients"), await https.page.locator("nav #signout").isVisible(),
        await https.page.locator("#signout").textContent()],
      [clientRowsOf(signedIn.clients), true, "Sign out"]);
    expect(`over ${DASH}: no "Sign out" (no cookie over plain HTTP), the rows all the same`,
      [await page.locator("#signout").isVisible(), await tableRows(page, "clients")], [false, clientRowsOf(signedIn.clients)]);
    await page.unroute("**/api/pairing");
    let signOutPost = null;
    await https.page.route("**/signout", (route) => {
      signOutPost = [route.request().method(), route.request().headers().origin];
      return route.fulfill({ status: 303, headers: { Location: "/" }, body: "" });
    });
    const signOutMark = https.requests.length;
    await https.page.locator("#signout").click();
    await waitFor("the page at / again", async () =>
      https.requests.slice(signOutMark).some((e) => e.type === "document" && e.url === `${HTTPS}/` && e.end > 0)).catch(() => {});
    expect(`"Sign out" posts to /signout from the page's origin, then loads "/"`,
      [signOutPost, https.requests.slice(signOutMark).filter((e) => e.type === "document").map((e) => e.url)],
      [["POST", HTTPS], [`${HTTPS}/`]]);
    await https.page.unroute("**/signout");
    await https.page.unroute("**/api/pairing");

    // Any 401 (the pairing removed elsewhere) reloads the page, which the
    // agent then answers with its sign-in page.
    for (const step of ["/api/status", "/api/pairing"]) {
      await loaded(https.page);
      const glob = "**" + step;
      await https.page.route(glob, (route) => route.fulfill({ status: 401, contentType: "text/plain", body: "not paired\n" }),
        { times: 1 });
      const mark = https.requests.length;
      await https.page.evaluate(() => refresh()).catch(() => {}); // the reload may end the evaluation
      await waitFor("a reload", async () =>
        https.requests.slice(mark).some((e) => e.type === "document" && e.end > 0)).catch(() => {});
      expect(`a 401 on ${step} reloads the page`,
        https.requests.slice(mark).filter((e) => e.type === "document").map((e) => e.url), [`${HTTPS}/`]);
    }
    await loaded(https.page);
    expect(`over ${HTTPS}: no Content-Security-Policy violation`, await policyViolations(https.page), []);
    const foreign = https.requests.filter((e) => new URL(e.url).origin !== HTTPS).map((e) => e.url);
    expect(`over ${HTTPS}: every request goes to the page's own origin`, foreign, []);
    await https.page.close();
  }

  // --- layout at two sizes, with screenshots
  await page.evaluate(() => refresh());
  const shots = env("SHOTS");
  fs.mkdirSync(shots, { recursive: true });
  for (const [size, width, height] of [["desktop", 1280, 800], ["phone", 390, 844]]) {
    await page.setViewportSize({ width, height });
    for (let i = 0; i < sections.length; i++) {
      await page.getByRole("link", { name: links[i], exact: true }).click();
      if (sections[i] === "overview") {
        const resized = await chart(page);
        expect(`${width}×${height}: the chart redrawn at the new width, at scale 1`, [resized.viewBox, resized.scale],
          [`0 0 ${resized.width} 160`, [1, 1]]);
      }
      const problems = await page.evaluate(layoutProblems, { section: sections[i], phone: width < 600 });
      expect(`${width}×${height}, ${links[i]}: nothing overflows its box, no text is cut`, problems, []);
      await page.screenshot({ path: path.join(shots, `${size}-${width}x${height}-${sections[i]}.png`), fullPage: true });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("link", { name: "Overview", exact: true }).click();

  const foreign = requests.filter((e) => new URL(e.url).origin !== DASH).map((e) => e.url);
  expect("every request goes to the page's own origin (no outside files)", foreign, []);
  expect("no Content-Security-Policy violation in the page", await policyViolations(page), []);

  // --- a browser elsewhere on the network: the sign-in page, then the dashboard
  {
    const LAN = `https://${env("EXPECT_HOSTS")}:${env("API_PORT")}`;
    const lan = await context.newPage();
    await watchPolicy(lan);
    const lanRequests = recordRequests(lan);
    const pairingNow = await readJson("/api/pairing");
    const first = await lan.goto(LAN + "/", { timeout: WAIT_MS });
    const signIn = () => lan.evaluate(() => {
      const field = document.querySelector("form input[name=code]");
      const message = document.querySelector(".error");
      return {
        name: document.querySelector("h1")?.textContent,
        securityCode: document.querySelector(".code")?.textContent,
        form: [document.forms[0]?.getAttribute("method"), document.forms[0]?.getAttribute("action")],
        field: field && ["autocomplete", "autocapitalize", "spellcheck", "required", "autofocus"].map((a) => field.getAttribute(a)),
        focused: document.activeElement === field,
        button: document.querySelector("form button")?.textContent,
        message: message ? [message.textContent, message.checkVisibility(), getComputedStyle(message).color] : null,
        scripts: document.scripts.length,
      };
    });
    const shown = await signIn();
    expect("from the network without a cookie: the sign-in page with the agent's name, its security code, the form and no message",
      [first.status(), shown],
      [200, { name: configName(), securityCode: pairingNow.fingerprint, form: ["post", "/signin"],
        field: ["one-time-code", "characters", "false", "", ""], focused: true, button: "Sign in",
        message: ["", false, COLOURS.bad], scripts: 0 }]);
    expect("the sign-in page at 390 px: nothing overflows",
      await lan.setViewportSize({ width: 390, height: 844 }).then(() => lan.evaluate(() =>
        [...document.querySelectorAll("body *")].filter((el) => el.scrollWidth > el.clientWidth || el.getBoundingClientRect().right > innerWidth + 0.5)
          .map((el) => el.tagName))), []);
    await lan.screenshot({ path: path.join(env("SHOTS"), "phone-390x844-signin.png"), fullPage: true });
    await lan.setViewportSize({ width: 1280, height: 800 });

    const wrongCode = pairingNow.code.replace(/[A-Z2-9]/, (c) => (c === "A" ? "B" : "A"));
    await lan.locator("input[name=code]").fill(wrongCode);
    // submit: the form sent, its answer, and the page it leads to loaded.
    const submit = async () => {
      const [answer] = await Promise.all([
        lan.waitForResponse((r) => r.url() === `${LAN}/signin` && r.request().method() === "POST", { timeout: WAIT_MS }),
        lan.waitForEvent("load", { timeout: WAIT_MS }),
        lan.locator("form button").click(),
      ]);
      return answer;
    };
    const wrong = await submit();
    expect("a wrong code: 403 and the sign-in page again, the message shown in the bad colour",
      [wrong.status(), (await signIn()).message], [403, ["Wrong pairing code", true, COLOURS.bad]]);

    const code = (await readJson("/api/pairing")).code;
    await lan.locator("input[name=code]").fill(code.toLowerCase());
    const right = await submit();
    expect("the right code: 303 to /", [right.status(), right.headers().location], [303, "/"]);
    await loaded(lan);
    await lan.waitForFunction(() => !document.getElementById("signout").hidden, null, { timeout: WAIT_MS }).catch(() => {});
    const cookie = (await context.cookies(LAN)).find((c) => c.name === "__Host-brimol");
    expect("the right code (typed in lower case): the dashboard, signed in by a secure, HTTP-only cookie",
      [await text(lan, "#name"), cookie && [cookie.secure, cookie.httpOnly, cookie.sameSite, cookie.path]],
      [configName(), [true, true, "Strict", "/"]]);
    const mine = (await readJson("/api/pairing")).clients;
    await clickPair(lan, lanRequests);
    const rows = await tableRows(lan, "clients");
    expectTrue("the browser is paired as \"Browser (…)\" and its row says \"(this browser)\"; \"Sign out\" is shown",
      mine.length === 1 && /^Browser \(.+\)$/.test(mine[0].device) && rows.length === 1 &&
      rows[0][0] === `${mine[0].device} (this browser)` && (await lan.locator("#signout").isVisible()),
      JSON.stringify({ mine, rows }));

    await lan.locator("#new-name").fill("Lan hall");
    const [renamed] = await Promise.all([
      lan.waitForResponse((r) => r.url() === `${LAN}/api/name`, { timeout: WAIT_MS }),
      lan.locator("#save").click(),
    ]);
    await waitFor("the name Lan hall", async () => (await text(lan, "#name")) === "Lan hall").catch(() => {});
    expect("a rename from the signed-in browser: its origin admitted, the heading follows",
      [(await renamed.request().allHeaders()).origin, renamed.status(), await text(lan, "#name"), configName()],
      [LAN, 200, "Lan hall", "Lan hall"]);
    expect("the signed-in page: no Content-Security-Policy violation", await policyViolations(lan), []);

    await Promise.all([lan.waitForEvent("load", { timeout: WAIT_MS }), lan.locator("#signout").click()]);
    await lan.waitForSelector("form[action='/signin']", { timeout: WAIT_MS }).catch(() => {});
    expect("\"Sign out\": the sign-in page again, the cookie gone, the pairing removed",
      [(await signIn()).form, (await context.cookies(LAN)).filter((c) => c.name === "__Host-brimol").length,
        (await readJson("/api/pairing")).clients],
      [["post", "/signin"], 0, []]);
    expect("the sign-in page: no Content-Security-Policy violation", await policyViolations(lan), []);
    await lan.close();
  }

  // --- the agent stops
  await page.evaluate(() => refresh());
  const cardsBefore = await page.evaluate(() => [...document.querySelectorAll(".cards .value")].map((v) => v.textContent));
  process.kill(Number(env("AGENT_PID")), "SIGTERM");
  await waitFor("the agent to stop answering", async () => {
    try {
      await fetch(READ + "/api/hello", { signal: AbortSignal.timeout(1000) });
      return false;
    } catch {
      return true;
    }
  });
  const t0 = Date.now();
  const changed = await page.waitForFunction(() => document.getElementById("tag").textContent === "Agent not answering",
    null, { timeout: 20000 }).then(() => true, () => false);
  expectTrue(`with the agent stopped, the tag says "Agent not answering" at the next refresh (${((Date.now() - t0) / 1000).toFixed(1)} s later, at most 15 s)`,
    changed && Date.now() - t0 <= 16000);
  expect("the cards keep their values",
    await page.evaluate(() => [...document.querySelectorAll(".cards .value")].map((v) => v.textContent)), cardsBefore);
  expect("\"Agent not answering\" in the bad colour", await tagColours(page), BAD_TAG);
  const before = requests.length;
  await page.evaluate(() => refresh());
  expect("a refresh that gets no status asks nothing more",
    requests.slice(before).map((e) => [apiPath(e.url), e.failed]), [["/api/status", true]]);
  await page.close();
}

// Runs in the page: the elements of the navigation and of one section whose
// content is wider (or taller) than their box, and the document's own
// horizontal overflow. On a phone a table may scroll inside its wrapper.
function layoutProblems({ section, phone }) {
  const problems = [];
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) problems.push(`document ${root.scrollWidth} wider than ${root.clientWidth}`);
  const name = (el) => el.tagName.toLowerCase() + (el.id ? `#${el.id}` : "") +
    (el.classList.length ? `.${[...el.classList].join(".")}` : "") + ` "${(el.textContent || "").trim().slice(0, 30)}"`;
  for (const top of [document.querySelector("nav"), document.getElementById(section)]) {
    for (const el of [top, ...top.querySelectorAll("*")]) {
      if (el.closest("svg")) continue; // drawn to its box by its view box
      if (el.clientWidth === 0 && el.clientHeight === 0) continue; // inline, or not shown
      const scroller = phone && el.classList.contains("table-wrap");
      if (!scroller && el.scrollWidth > el.clientWidth) problems.push(`${name(el)}: ${el.scrollWidth} wider than ${el.clientWidth}`);
      if (el.scrollHeight > el.clientHeight) problems.push(`${name(el)}: ${el.scrollHeight} taller than ${el.clientHeight}`);
      const r = el.getBoundingClientRect();
      const scrolled = phone && el.parentElement && el.parentElement.closest(".table-wrap");
      if (!scrolled && (r.left < 0 || r.right > root.clientWidth + 0.5)) {
        problems.push(`${name(el)}: outside the window (${r.left}..${r.right})`);
      }
    }
  }
  return problems;
}

// --- the offline run -----------------------------------------------------------------

async function offlineRun(context) {
  const page = await context.newPage();
  await watchPolicy(page);
  const requests = recordRequests(page);

  // Before the first replies: the status reply, the first step of the
  // refresh, held back.
  const held = [];
  const hold = (route) => held.push(route);
  await page.route("**/api/status", hold);
  await page.goto(DASH + "/", { timeout: WAIT_MS });
  await waitFor("the held request", async () => held.length === 1);
  const placeholders = await page.evaluate(() => ({
    heading: document.getElementById("name").textContent,
    tag: document.getElementById("tag").textContent,
    cards: [...document.querySelectorAll(".cards .value")].map((v) => v.textContent),
    footer: document.getElementById("footer").textContent,
    pairing: ["code", "fingerprint", "hosts", "urls", "paired"].map((id) => document.getElementById(id).textContent),
    signOut: document.getElementById("signout").checkVisibility(),
  }));
  expect("before the first replies: Overview, …, — in every card, … in the footer and the pairing values, no \"Sign out\"",
    placeholders, { heading: "Overview", tag: "…", cards: ["—", "—", "—", "—"], footer: "…", pairing: ["…", "…", "…", "…", "…"],
      signOut: false });
  for (const route of held) await route.continue();
  await page.unroute("**/api/status");
  await loaded(page);

  const [status, latency] = await stableRefresh(page, ["/api/status", "/api/latency?hours=24"]);
  expect("the agent has no network", status.network, null);
  expect("the tag says No network", await text(page, "#tag"), "No network");
  expect("\"No network\" in the bad colour", await tagColours(page), BAD_TAG);
  expect("no speed result: — in its card", await cardValue(page, "speed"), ["—", null]);
  expect("no events: one row \"No events yet\" across the three columns",
    await page.evaluate(() => [...document.getElementById("recent-events").rows].map((tr) =>
      [...tr.cells].map((td) => [td.textContent, td.colSpan]))), [[["No events yet", 3]]]);
  expect("no devices: no rows", await tableRows(page, "device-rows"), []);

  // The agent's own checks: every target refused, so samples of loss only.
  const drawn = await chart(page);
  expectTrue("the agent has only samples without a time (its targets refuse)", latency.length > 0 && latency.every((s) => s.ms < 0),
    JSON.stringify(latency));
  expect("samples of loss only: no line, a loss bar each, the label 50 ms",
    [drawn.points, drawn.bars.length, drawn.labels.map((l) => l.text)], [null, latency.filter((s) => s.loss >= 1).length, ["50 ms"]]);

  // No samples at all: the agent's latency reply replaced by an empty list.
  await page.route("**/api/latency*", (route) => route.fulfill({ status: 200, contentType: "application/json", body: "[]\n" }));
  await page.evaluate(() => refresh());
  const empty = await chart(page);
  expect("no latency samples: the chart is empty apart from the label 50 ms",
    [empty.points, empty.bars.length, empty.other, empty.labels.map((l) => l.text)], [null, 0, 0, ["50 ms"]]);
  await page.unroute("**/api/latency*");

  // A refresh stops at the first step that fails; what was filled stays.
  const steps = REFRESH_STEPS;
  const failing = [
    ["status not JSON", "/api/status", { status: 200, contentType: "text/plain", body: "hello" }],
    ["status without internet", "/api/status", { status: 200, contentType: "application/json",
      body: JSON.stringify({ ...status, internet: undefined }) }],
    ["status an error", "/api/status", { status: 500, contentType: "text/plain", body: "error\n" }],
    ["events not a list", "/api/events", { status: 200, contentType: "application/json", body: "{}" }],
    ["events missing a title", "/api/events", { status: 200, contentType: "application/json",
      body: '[{"time":"2026-01-05T10:00:00Z","detail":"x"}]' }],
    ["devices not JSON", "/api/devices", { status: 200, contentType: "text/html", body: "<html></html>" }],
    ["latency refused", "/api/latency?hours=24", { status: 403, contentType: "text/plain", body: "forbidden\n" }],
    ["pairing an error", "/api/pairing", { status: 500, contentType: "text/plain", body: "error\n" }],
    ["pairing clients not a list", "/api/pairing", { status: 200, contentType: "application/json",
      body: JSON.stringify({ ...(await readJson("/api/pairing")), clients: {} }) }],
  ];
  for (const [label, step, reply] of failing) {
    await page.evaluate(() => refresh());
    const good = await text(page, "#tag");
    const cards = await page.evaluate(() => [...document.querySelectorAll(".cards .value")].map((v) => v.textContent));
    const glob = "**" + step.replace("?", "\\?");
    await page.route(glob, (route) => route.fulfill(reply));
    const mark = requests.length;
    await page.evaluate(() => refresh());
    await page.unroute(glob);
    const asked = requests.slice(mark).map((e) => apiPath(e.url));
    expect(`${label}: "Agent not answering" in the bad colour, the steps after it skipped, the cards as they were`,
      [await text(page, "#tag"), await tagColours(page), asked,
        await page.evaluate(() => [...document.querySelectorAll(".cards .value")].map((v) => v.textContent))],
      ["Agent not answering", BAD_TAG, steps.slice(0, steps.indexOf(step) + 1), cards]);
    expect(`${label}: the refresh before it had shown "No network"`, good, "No network");
  }
  await page.evaluate(() => refresh());
  expect("the next good refresh shows the network tag again", await text(page, "#tag"), "No network");

  // A failed pairing fetch keeps what is shown.
  const pairingShown = () => page.evaluate(() => [document.getElementById("qr").innerHTML.length > 0,
    ...["code", "fingerprint", "hosts", "urls", "paired"].map((id) => document.getElementById(id).textContent),
    [...document.getElementById("clients").rows].map((tr) => tr.textContent)]);
  await page.getByRole("link", { name: "Pair a phone", exact: true }).click();
  await page.waitForFunction(() => document.getElementById("code").textContent !== "…", null, { timeout: WAIT_MS });
  const pairShown = await pairingShown();
  const pairing = await readJson("/api/pairing");
  const badPairing = [
    ["not JSON", { status: 200, contentType: "text/plain", body: "nope" }],
    ["an error status", { status: 500, contentType: "text/plain", body: "error\n" }],
    ["addresses that are no list", { status: 200, contentType: "application/json",
      body: JSON.stringify({ ...pairing, code: "XXX-XXX", svg: "<svg></svg>", hosts: "10.0.0.1" }) }],
    ["a client without its tokenHash", { status: 200, contentType: "application/json",
      body: JSON.stringify({ ...pairing, code: "XXX-XXX", clients: [{ device: "Pixel", created: "2026-01-05T10:00:00Z", you: false }] }) }],
    ["no clients", { status: 200, contentType: "application/json",
      body: JSON.stringify({ ...pairing, code: "XXX-XXX", clients: undefined }) }],
  ];
  for (const [label, reply] of badPairing) {
    await page.route("**/api/pairing", (route) => route.fulfill(reply));
    const [bad] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith("/api/pairing"), { timeout: WAIT_MS }),
      page.getByRole("link", { name: "Pair a phone", exact: true }).click(),
    ]);
    await bad.finished();
    await sleep(200); // the page reads the reply after its end
    await page.unroute("**/api/pairing");
    expect(`a pairing reply with ${label} leaves the pairing values in place`, await pairingShown(), pairShown);
  }
  expect("the pairing values shown are the agent's: no network, no addresses; nothing paired", pairShown,
    [true, pairing.code, pairing.fingerprint, "", "", "0", ["Nothing paired yet"]]);
  expect("no Content-Security-Policy violation in the page", await policyViolations(page), []);
  await page.close();
}

const work = env("WORK");
const context = await launch(work);
try {
  if (mode === "lan") await lanRun(context);
  else if (mode === "offline") await offlineRun(context);
  else throw new Error(`unknown mode ${mode}`);
} catch (e) {
  fail(`the ${mode} run stopped: ${e.message}`);
} finally {
  await context.close();
}
finish(`dashboard (${mode})`);
