// The browser side of bench/dashboard_lan_bench.sh, in headless Chromium
// that trusts the agent's certificate by its public key. Prints one line
// "result: <JSON>" at its end.
//
//   node dashboard_lan_bench.mjs signins ROUNDS
//     ROUNDS sign-ins, each in a fresh context: the time from the code's
//     submission to the filled overview.
//   node dashboard_lan_bench.mjs hold SECONDS
//     one dashboard open (signed in first when the sign-in page comes) for
//     SECONDS: the agent's CPU time over them, and the page's requests.
//
// It asks bench/dashboard_lan_bench.sh for each pairing code by printing
// "ask: code" (the code comes back on standard input).
// Environment: URL (the page), SPKI (base64 SHA-256 of the agent's public
// key; none for a plain URL), AGENT_PID, HZ (clock ticks a second), WORK
// (the browser's home).
import fs from "node:fs";
import { createRequire } from "node:module";
import readline from "node:readline";

// playwright-core as tests/browser pins it (scripts/setup installs it there).
const require = createRequire(import.meta.url);
const { chromium } = require("../tests/browser/node_modules/playwright-core");

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const PAGE_URL = env("URL");
const WAIT_MS = 20000; // the bound of every wait for the page
const [mode, count] = [process.argv[2], Number(process.argv[3])];

const answers = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function pairCode() {
  console.log("ask: code");
  const { value, done } = await answers.next();
  if (done || !value.trim()) throw new Error("no pairing code from the agent");
  return value.trim();
}

// utime + stime of a process, in seconds (fields 14 and 15 of its stat,
// counted after the command's closing parenthesis).
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / Number(env("HZ"));
}

const signInForm = 'form[method="post" i][action="/signin"]';
const filled = (page) =>
  page.waitForFunction(() => {
    const footer = document.getElementById("footer");
    const devices = document.getElementById("devices-online");
    return footer && footer.textContent !== "…" && devices && devices.textContent.trim() !== "—";
  }, null, { timeout: WAIT_MS, polling: "raf" });

// signIn PAGE: the code typed and sent; milliseconds from the click to the
// filled overview.
async function signIn(page) {
  await page.locator(`${signInForm} input[name="code"]`).fill(await pairCode());
  const t0 = performance.now();
  await page.locator(`${signInForm} button, ${signInForm} input[type="submit"]`).first().click();
  await filled(page);
  return performance.now() - t0;
}

const args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];
if (process.env.SPKI) args.push(`--ignore-certificate-errors-spki-list=${process.env.SPKI}`);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args,
  env: { ...process.env, HOME: env("WORK") } });
const fresh = async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  return context;
};
try {
  if (mode === "signins") {
    const ms = [];
    for (let i = 0; i < count; i++) {
      const context = await fresh();
      const page = await context.newPage();
      await page.goto(PAGE_URL, { timeout: WAIT_MS });
      ms.push(await signIn(page));
      await context.close();
    }
    console.log(`result: ${JSON.stringify({ ms })}`);
  } else if (mode === "hold") {
    const context = await fresh();
    const page = await context.newPage();
    let requests = 0;
    page.on("request", () => requests++);
    await page.goto(PAGE_URL, { timeout: WAIT_MS });
    if ((await page.locator(signInForm).count()) > 0) await signIn(page);
    else await filled(page);
    const pid = env("AGENT_PID");
    requests = 0;
    const c0 = cpuSeconds(pid);
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, count * 1000));
    const cpu = cpuSeconds(pid) - c0;
    const wall = (performance.now() - t0) / 1000;
    const stillFilled = await page.evaluate(() => document.getElementById("tag").textContent);
    console.log(`result: ${JSON.stringify({ cpuSeconds: cpu, wallSeconds: wall, requests, tag: stillFilled })}`);
    await context.close();
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
} finally {
  await browser.close();
}
// Standard input, open for answers, would keep the process alive.
process.exit(0);
