// The dashboard page in headless Chromium against a running agent; started
// by dashboard_bench.sh inside its own network namespace, where the browser
// talks to localhost only. Prints one JSON line of figures.
//
//   node dashboard_bench.mjs
//
// Environment: DASH_URL (the page), AGENT_PID, HZ (clock ticks a second),
// ROUNDS (page loads), HOLD (seconds of each CPU phase).
import fs from "node:fs";
import { createRequire } from "node:module";

// playwright-core as tests/browser pins it (scripts/setup installs it there).
const require = createRequire(import.meta.url);
const { chromium } = require("../tests/browser/node_modules/playwright-core");

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const URL_ = env("DASH_URL");
const PID = Number(env("AGENT_PID"));
const HZ = Number(env("HZ"));
const ROUNDS = Number(env("ROUNDS"));
const HOLD_MS = Number(env("HOLD")) * 1000;
const WAIT_MS = 30000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
// utime + stime of a process, in seconds (fields 14 and 15 of its stat,
// counted after the command name's closing parenthesis).
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / HZ;
}
// The agent's CPU share over the next `ms` of wall time.
async function cpuShare(ms) {
  const c0 = cpuSeconds(PID);
  const t0 = process.hrtime.bigint();
  await sleep(ms);
  const c1 = cpuSeconds(PID);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return { cpuSeconds: c1 - c0, wallSeconds: wall, percent: ((c1 - c0) / wall) * 100 };
}

// Marks, in the page's own time since its navigation began, when the
// status step has filled the cards and when the overview is whole (the
// recent events and the chart drawn). Installed before the page's script.
function markFilled() {
  const seen = {};
  window.__marks = seen;
  new MutationObserver(() => {
    const footer = document.getElementById("footer");
    if (!seen.cards && footer && footer.textContent !== "…") seen.cards = performance.now();
    if (!seen.overview && document.querySelector("#chart text") && document.getElementById("recent-events").rows.length) {
      seen.overview = performance.now();
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// launch() starts Chromium with a fresh profile of its own, removed at close.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
  ],
});
const out = { pageBytes: 0, rounds: [] };
try {
  // Page loads, each in a new context: nothing cached.
  for (let r = 0; r <= ROUNDS; r++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(markFilled);
    await page.goto(URL_, { timeout: WAIT_MS });
    await page.waitForFunction(() => window.__marks.cards && window.__marks.overview, null, { timeout: WAIT_MS });
    const m = await page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      const api = Object.fromEntries(performance.getEntriesByType("resource")
        .filter((e) => new URL(e.name).pathname.startsWith("/api/"))
        .map((e) => [new URL(e.name).pathname, [e.duration, e.transferSize]]));
      return { dcl: nav.domContentLoadedEventEnd, bytes: nav.transferSize, cards: window.__marks.cards,
        overview: window.__marks.overview, api };
    });
    if (r > 0) out.rounds.push(m); // the first load warms the agent and the browser
    out.pageBytes = m.bytes;
    await context.close();
  }
  out.median = Object.fromEntries(["dcl", "cards", "overview"].map((k) => [k, median(out.rounds.map((m) => m[k]))]));
  out.apiMedian = Object.fromEntries(Object.keys(out.rounds[0].api).map((p) =>
    [p, median(out.rounds.map((m) => m.api[p][0]))]));

  // CPU: the reference first (no page open), then one page open as long.
  out.idle = await cpuShare(HOLD_MS);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  let requests = 0;
  page.on("request", () => requests++);
  await page.addInitScript(markFilled);
  await page.goto(URL_, { timeout: WAIT_MS });
  await page.waitForFunction(() => window.__marks.overview, null, { timeout: WAIT_MS });
  out.open = await cpuShare(HOLD_MS);
  out.open.requests = requests;
  await context.close();
} finally {
  await browser.close();
}
console.log(JSON.stringify(out));
