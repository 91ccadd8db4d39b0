// The dashboard signed in from a browser on the LAN. Started by
// tests/system/dashboard_lan_test.sh in the phone's namespace on the test
// LAN: headless Chromium that trusts the agent's certificate by its public
// key (nothing else is accepted), curl from the same namespace pinned to
// that key. Prints one "ok" or "FAIL" line per check and exits with status
// 1 when any failed.
//
//   node signin_check.mjs
//
// It asks the test for what only the agent's own loopback knows by
// printing "ask: code" (the current pairing code comes back on standard
// input) and moves its requests to the phone's second address with
// "ask: source ADDRESS" ("ask: source default" back).
//
// The environment says where things are:
//   AGENT_URL      https://<agent's address>:<port>
//   PLAIN_URL      http://<agent's address>:<port + 1>, which must not answer
//   SPKI           base64 SHA-256 of the certificate's public key
//   SECURITY_CODE  the certificate's fingerprint's first 16 hex digits
//   CONFIG, LOG    the agent's config.json and log
//   SECOND_IP      the phone's second address
//   SHOTS, WORK    folders for the screenshots and the browser's profile
import crypto from "node:crypto";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

import { env, expect, expectTrue, fail, finish, ok } from "./checks.mjs";

const AGENT = env("AGENT_URL");
const AGENT_HOST = new URL(AGENT).host;
const SAME_SITE = `https://${new URL(AGENT).hostname}:${Number(new URL(AGENT).port) + 2}`; // another port, same site
const CROSS_SITE = "http://attacker.example"; // another site
const WAIT_MS = 10000; // the bound of every wait for the page
const COOKIE = "__Host-brimol";
const WRONG_CODE = "ZZZ-ZZZ"; // of the code's alphabet; one chance in 2^30 of being right
const ATTEMPTS_PER_ADDRESS = 10; // kMaxPairAttemptsPerAddress in a minute

const group = (title) => console.log(`-- ${title}`);

// --- the test's answers ---------------------------------------------------------

const answers = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function ask(question) {
  console.log(`ask: ${question}`);
  const { value, done } = await answers.next();
  if (done) throw new Error(`no answer to "${question}"`);
  return value.trim();
}
async function pairCode() {
  const code = await ask("code");
  if (!/^[A-Z0-9]{3}-?[A-Z0-9]{3}$/.test(code)) throw new Error(`no pairing code from the agent: "${code}"`);
  return code;
}

// --- the agent's files -------------------------------------------------------------

const config = () => JSON.parse(fs.readFileSync(env("CONFIG"), "utf8"));
const pairedHashes = () => (config().paired || []).map((p) => p.tokenHash);
const sha256 = (text) => crypto.createHash("sha256").update(text).digest("hex");
const logLines = () => fs.readFileSync(env("LOG"), "utf8").split("\n");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() >= deadline) throw new Error(`no ${what} within ${ms} ms`);
    await sleep(100);
  }
}

// --- curl from the phone -------------------------------------------------------------

// curl ARGS...: one request, the agent's key pinned. Resolves to the exit
// status, the reply's status, its headers (names in lower case, repeated
// ones joined by "\n") and its body.
function curl(...args) {
  return new Promise((resolve) => {
    execFile("curl", ["-sS", "-k", "--pinnedpubkey", `sha256//${env("SPKI")}`, "-g", "--max-time", "10", "-i", ...args],
      { encoding: "latin1", maxBuffer: 4 << 20 }, (error, stdout, stderr) => {
        const exit = error ? (typeof error.code === "number" ? error.code : -1) : 0;
        const cut = stdout.indexOf("\r\n\r\n");
        const head = cut < 0 ? stdout : stdout.slice(0, cut);
        const [statusLine, ...fields] = head.split("\r\n");
        const headers = {};
        for (const f of fields) {
          const i = f.indexOf(":");
          if (i < 0) continue;
          const name = f.slice(0, i).trim().toLowerCase();
          const value = f.slice(i + 1).trim();
          headers[name] = name in headers ? `${headers[name]}\n${value}` : value;
        }
        resolve({ exit, stderr, status: Number((statusLine || "").split(" ")[1]) || 0, headers,
          body: cut < 0 ? "" : Buffer.from(stdout.slice(cut + 4), "latin1").toString("utf8") });
      });
  });
}
const withCookie = (token) => ["-H", `Cookie: ${COOKIE}=${token}`];
const formPost = (body) => ["-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", body];
const jsonPost = (body) => ["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body];
const brief = (r) => [r.status, r.body.length > 80 ? `${r.body.slice(0, 80)}…` : r.body];

// --- what a page is ---------------------------------------------------------------------

const signInForm = 'form[method="post" i][action="/signin"]';
const isSignIn = async (page) =>
  (await page.locator(`${signInForm} input[name="code"]`).count()) === 1 &&
  (await page.locator(`${signInForm} button, ${signInForm} input[type="submit"]`).count()) >= 1;
// The overview filled by a refresh: the footer and the device card.
const overviewFilled = (page) =>
  page.evaluate(() => {
    const footer = document.getElementById("footer");
    const devices = document.getElementById("devices-online");
    return !!footer && footer.textContent !== "…" && !!devices && devices.textContent.trim() !== "—";
  }).catch(() => false);

// The blocks a page's policy must allow by hash.
function inlineBlocks(html, tag) {
  return [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g"))].map((m) => m[1]);
}
const hashSource = (text) => `'sha256-${crypto.createHash("sha256").update(text, "utf8").digest("base64")}'`;
function parsePolicy(text) {
  const map = {};
  for (const d of (text || "").split(";").map((s) => s.trim()).filter(Boolean)) {
    const [name, ...values] = d.split(/\s+/);
    map[name] = values.join(" ");
  }
  return map;
}
// pagePolicyProblems HTML POLICY: how the page's policy differs from the
// one the contract gives: its own origin, and its one style block and its
// script block (if any) by hash.
function pagePolicyProblems(html, policyText) {
  const styles = inlineBlocks(html, "style");
  const scripts = inlineBlocks(html, "script");
  const got = parsePolicy(policyText);
  const want = {
    "default-src": "'none'",
    "style-src": styles.map(hashSource).join(" "),
    "img-src": "'self' data:", "connect-src": "'self'", "manifest-src": "'self'", "form-action": "'self'",
    "base-uri": "'none'", "frame-ancestors": "'none'",
  };
  if (scripts.length) want["script-src"] = scripts.map(hashSource).join(" ");
  const problems = [];
  if (styles.length !== 1) problems.push(`${styles.length} <style> blocks`);
  if (scripts.length > 1) problems.push(`${scripts.length} <script> blocks`);
  for (const [k, v] of Object.entries(want)) if (got[k] !== v) problems.push(`${k}: want ${v}, got ${got[k]}`);
  if (!scripts.length && "script-src" in got && got["script-src"] !== "'none'") {
    problems.push(`script-src ${got["script-src"]} for a page without script`);
  }
  for (const k of Object.keys(got)) if (!(k in want) && k !== "script-src") problems.push(`unexpected ${k}`);
  return problems;
}
const DATA_POLICY = "default-src 'none'; frame-ancestors 'none'";

// --- the browser ---------------------------------------------------------------------------

const problems = []; // console errors, page errors and policy violations, every page
async function newContext(browser, label) {
  const context = await browser.newContext({ locale: "en-GB", timezoneId: "UTC", viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  await context.exposeBinding("reportViolation", ({ page }, v) => problems.push(`${label} ${page.url()}: policy: ${v}`));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.reportViolation(`${e.violatedDirective} blocked ${e.blockedURI || "inline"} (${e.sourceFile}:${e.lineNumber})`));
  });
  context.on("page", (page) => watch(page, label));
  return context;
}
function watch(page, label) {
  page.on("pageerror", (e) => problems.push(`${label} ${page.url()}: page error: ${e.message}`));
  page.on("console", (m) => {
    // A refused request shows as "Failed to load resource"; the checks here
    // make some on purpose.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) {
      problems.push(`${label} ${page.url()}: console: ${m.text()}`);
    }
  });
}

// submitCode PAGE CODE: types CODE into the sign-in form and submits it; the
// reply to the POST (the first of a redirect's chain), once the page it
// leads to is loaded.
async function submitCode(page, code) {
  await page.locator(`${signInForm} input[name="code"]`).fill(code);
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${AGENT}/signin` && r.request().method() === "POST", { timeout: WAIT_MS }),
    page.waitForEvent("domcontentloaded", { timeout: WAIT_MS }),
    page.locator(`${signInForm} button, ${signInForm} input[type="submit"]`).first().click(),
  ]);
  return reply;
}
const cookieOf = async (context) => (await context.cookies(AGENT)).find((c) => c.name === COOKIE);
// fetchAll PAGE ROWS: each [method, path, json body or null] fetched by the
// page itself; [status, content type, body, cache-control, policy] each.
const fetchAll = (page, rows) =>
  page.evaluate(async (rows) => Promise.all(rows.map(async ([method, p, body]) => {
    const r = await fetch(p, { method, cache: "no-store", headers: body ? { "Content-Type": "application/json" } : {}, body });
    return [r.status, r.headers.get("content-type"), await r.text(), r.headers.get("cache-control"),
      r.headers.get("content-security-policy")];
  })), rows);

// --- the story ---------------------------------------------------------------------------------

const API_ROUTES = [
  ["GET", "/api/status", null], ["GET", "/api/devices", null], ["GET", "/api/events", null],
  ["GET", "/api/latency?hours=24", null], ["GET", "/api/pairing", null],
  ["POST", "/api/unpair/client", JSON.stringify({ tokenHash: "0".repeat(64) })], ["POST", "/api/scan", "{}"],
  ["POST", "/api/name", JSON.stringify({ name: "taken over" })], ["POST", "/api/unpair", "{}"],
];
const NOT_PAIRED = [401, "text/plain; charset=utf-8", "not paired\n", "no-store", DATA_POLICY];

async function withoutCookie(context, page) {
  group("without the cookie: the sign-in page, and every API route refused");
  const reply = await page.goto(`${AGENT}/`, { timeout: WAIT_MS });
  ok("the browser opens the agent's page trusting its certificate by the public key alone (no error ignored)");
  const html = await reply.text();
  expect("GET / from the LAN without the cookie: 200, HTML, not stored",
    [reply.status(), (await reply.headerValue("content-type") || "").split(";")[0], await reply.headerValue("cache-control")],
    [200, "text/html", "no-store"]);
  expectTrue("it is the sign-in page: a POST form to /signin with a code field and a submit button", await isSignIn(page));
  const shown = await page.evaluate(() => document.body.innerText);
  const name = config().name;
  expectTrue(`the sign-in page shows the agent's name (${name})`, shown.includes(name), shown);
  expectTrue(`the sign-in page shows the security code, the certificate's fingerprint's first 16 hex digits (${env("SECURITY_CODE")})`,
    shown.replace(/\s/g, "").includes(env("SECURITY_CODE")), shown);
  expect("no template placeholder is left in the sign-in page", html.match(/\{\{\w*\}\}/g), null);
  expect("the sign-in page's policy: its own origin, its inline blocks by hash",
    pagePolicyProblems(html, await reply.headerValue("content-security-policy")), []);

  const got = await fetchAll(page, API_ROUTES);
  for (let i = 0; i < API_ROUTES.length; i++) {
    expect(`the page's fetch ${API_ROUTES[i][0]} ${API_ROUTES[i][1]}: 401 "not paired", no-store, the data policy`,
      got[i], NOT_PAIRED);
  }
  for (const [method, p, body] of API_ROUTES) {
    const r = await curl(...(body ? jsonPost(body) : ["-X", method]), `${AGENT}${p}`);
    expect(`curl from the phone ${method} ${p}: 401 "not paired", no-store, the data policy`,
      [r.status, r.headers["content-type"], r.body, r.headers["cache-control"], r.headers["content-security-policy"]],
      NOT_PAIRED);
  }

  // The Host check, before anything else: names that can be this agent's
  // pass (then the missing cookie answers), names in public DNS do not.
  const port = new URL(AGENT).port;
  const hosts = [
    [AGENT_HOST, 401], [new URL(AGENT).hostname, 401], [`brimol-box:${port}`, 401], [`Brimol.LOCAL:${port}`, 401],
    [`nas.lan:${port}`, 401], [`agent.home.arpa:${port}`, 401], [`evil.example.com:${port}`, 403],
    [`agent.local.evil.com:${port}`, 403], [`${new URL(AGENT).hostname}:8443`, 403], [`brimol.local:${Number(port) + 1}`, 403],
  ];
  for (const [host, want] of hosts) {
    const r = await curl("-H", `Host: ${host}`, `${AGENT}/api/status`);
    expect(`Host: ${host} → ${want}`, brief(r), want === 401 ? [401, "not paired\n"] : [403, "forbidden\n"]);
  }
  {
    const r = await curl("--resolve", `evil.example.com:${port}:${new URL(AGENT).hostname}`, `https://evil.example.com:${port}/`);
    expect(`curl --resolve evil.example.com:${port} (a name in public DNS, DNS rebinding): 403 "forbidden" for /`, brief(r),
      [403, "forbidden\n"]);
  }

  // What every peer may fetch: the manifest and the icon.
  for (const [p, type] of [["/manifest.webmanifest", "application/manifest+json"], ["/icon.png", "image/png"]]) {
    const r = await curl(`${AGENT}${p}`);
    expect(`${p} without sign-in: 200, ${type}, kept a day`,
      [r.status, (r.headers["content-type"] || "").split(";")[0], r.headers["cache-control"]], [200, type, "max-age=86400"]);
  }

  // The plain listener is the agent's loopback only.
  const plain = await curl(`${env("PLAIN_URL")}/`);
  expect(`curl ${env("PLAIN_URL")}/ from the phone: no connection (curl exit 7)`, [plain.exit, plain.status], [7, 0]);
  const other = await context.newPage();
  const opened = await other.goto(`${env("PLAIN_URL")}/`, { timeout: WAIT_MS }).then(() => "served", (e) => e.message.split("\n")[0]);
  expectTrue(`the browser gets nothing from ${env("PLAIN_URL")}/`, /ERR_CONNECTION_REFUSED/.test(opened), opened);
  await other.close();

  const shots = env("SHOTS");
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    await page.setViewportSize({ width, height });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(`the sign-in page at ${width}×${height} is no wider than the window`, overflow, 0);
    await page.screenshot({ path: path.join(shots, `signin-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Wrong codes from the phone's second address: the browser's count with
// curl's against that address, and the address shut out after ten.
async function attemptLimit(browser) {
  group(`the attempt limit, from the phone's second address ${env("SECOND_IP")}`);
  expect("the test moves the phone's requests to its second address", await ask(`source ${env("SECOND_IP")}`), "done");
  const context = await newContext(browser, "guesser");
  try {
    const page = await context.newPage();
    await page.goto(`${AGENT}/`, { timeout: WAIT_MS });
    const first = await submitCode(page, WRONG_CODE);
    const text = await page.evaluate(() => document.body.innerText);
    expect("the browser's wrong code: 403, the sign-in page again", [first.status(), await isSignIn(page)], [403, true]);
    expectTrue('the sign-in page says "Wrong pairing code"', text.includes("Wrong pairing code"), text);
    const wrong = [];
    for (let i = 1; i < ATTEMPTS_PER_ADDRESS; i++) {
      wrong.push((await curl(...formPost(`code=${WRONG_CODE}`), `${AGENT}/signin`)).status);
    }
    expect(`${ATTEMPTS_PER_ADDRESS - 1} more wrong codes by curl from the same address: 403 each`, wrong,
      Array(ATTEMPTS_PER_ADDRESS - 1).fill(403));
    const limited = await submitCode(page, WRONG_CODE);
    const limitedText = await page.evaluate(() => document.body.innerText);
    expect(`the ${ATTEMPTS_PER_ADDRESS + 1}th attempt in the minute, from the browser: 429, the sign-in page`,
      [limited.status(), await isSignIn(page)], [429, true]);
    expectTrue('it says "Too many attempts, wait a minute"', limitedText.includes("Too many attempts, wait a minute"), limitedText);
    const right = await curl(...formPost(`code=${encodeURIComponent(await pairCode())}`), `${AGENT}/signin`);
    expect("then even the right code from that address: 429, no cookie", [right.status, right.headers["set-cookie"] ?? null],
      [429, null]);
    expectTrue("   with the same message", right.body.includes("Too many attempts, wait a minute"), right.body.slice(0, 200));
  } finally {
    await context.close();
    expect("the test moves the phone's requests back to its first address", await ask("source default"), "done");
  }
}

// parseSetCookie TEXT: the name, the value and the attributes (in order).
function parseSetCookie(text) {
  const [pair, ...attrs] = (text || "").split(";").map((s) => s.trim());
  const i = pair.indexOf("=");
  return { name: pair.slice(0, i), value: pair.slice(i + 1), attrs: attrs.sort() };
}
const COOKIE_ATTRS = ["HttpOnly", "Path=/", "SameSite=Strict", "Secure"];

async function signIn(page) {
  group("signing in");
  // Which of the sign-in page's messages a reply shows.
  const said = (body) => ["bad request", "Wrong pairing code", "Too many attempts, wait a minute"].filter((m) => body.includes(m));
  const noCode = await curl(...formPost("name=x"), `${AGENT}/signin`);
  expect("POST /signin without a code: 400, the sign-in page saying bad request",
    [noCode.status, /<form[^>]*action="\/signin"/.test(noCode.body), said(noCode.body)], [400, true, ["bad request"]]);
  const foreign = await curl(...formPost(`code=${WRONG_CODE}`), "-H", "Origin: https://attacker.example", `${AGENT}/signin`);
  expect("POST /signin from a foreign Origin: 403 forbidden", [foreign.status, /forbidden/.test(foreign.body)], [403, true]);

  const wrong = await submitCode(page, WRONG_CODE);
  const text = await page.evaluate(() => document.body.innerText);
  expect("a wrong code from the browser: 403 and the sign-in page", [wrong.status(), await isSignIn(page)], [403, true]);
  expectTrue('   saying "Wrong pairing code"', text.includes("Wrong pairing code"), text);
  expect("   with no-store and the page's policy",
    [await wrong.headerValue("cache-control"), pagePolicyProblems(await wrong.text(), await wrong.headerValue("content-security-policy"))],
    ["no-store", []]);
  expect("   and no cookie", await cookieOf(page.context()), undefined);

  const code = await pairCode();
  const pairedBefore = logLines().filter((l) => l.includes(" paired with ")).length;
  const started = Date.now();
  const right = await submitCode(page, code);
  await waitFor("the filled overview", () => overviewFilled(page));
  const ms = Date.now() - started;
  const cookie = parseSetCookie(await right.headerValue("set-cookie"));
  expect("the right code: 303 See Other to /", [right.status(), await right.headerValue("location")], [303, "/"]);
  expect(`   Set-Cookie ${COOKIE}=<48 hex digits>; Max-Age=34560000; Path=/; Secure; HttpOnly; SameSite=Strict`,
    [cookie.name, /^[0-9a-f]{48}$/.test(cookie.value), cookie.attrs], [COOKIE, true, ["Max-Age=34560000", ...COOKIE_ATTRS].sort()]);
  ok(`   the overview filled ${ms} ms after the code was sent`);
  expect("the page cannot read the cookie (HttpOnly): document.cookie is empty", await page.evaluate(() => document.cookie), "");
  const stored = await cookieOf(page.context());
  expect("the browser keeps it: host-only, Secure, HttpOnly, Strict, for about 400 days",
    stored && [stored.value === cookie.value, stored.domain, stored.path, stored.secure, stored.httpOnly, stored.sameSite,
      Math.round((stored.expires - Date.now() / 1000) / 86400)],
    [true, new URL(AGENT).hostname, "/", true, true, "Strict", 400]);

  const paired = logLines().filter((l) => / paired with "Browser \(.+\)"$/.test(l));
  expect('the log gains one line: paired with "Browser (…)"', paired.length - pairedBefore, 1);
  const device = (paired.at(-1) || "").replace(/^.* paired with "(.*)"$/, "$1");
  const entry = (config().paired || []).find((p) => p.tokenHash === sha256(cookie.value));
  expect("config.json keeps the cookie's token by its hash, under the logged device name", entry && entry.device, device);

  const [status, pairing, devices] = (await fetchAll(page, [["GET", "/api/status"], ["GET", "/api/pairing"], ["GET", "/api/devices"]]))
    .map((r) => [r[0], JSON.parse(r[2]), r[3], r[4]]);
  expect("with the cookie the page's fetches get 200, no-store and the data policy",
    [status, pairing, devices].map((r) => [r[0], r[2], r[3]]), Array(3).fill([200, "no-store", DATA_POLICY]));
  expect("the overview shows the agent's name", await page.locator("#name").textContent(), config().name);
  expect("the overview shows the agent's devices",
    (await page.locator("#devices-online").textContent()).replace(/\s/g, ""),
    `${status[1].devicesOnline}/${status[1].devicesTotal}`);
  expectTrue("the agent reports the stored devices", devices[1].some((d) => d.hostname === "nas.lan"), JSON.stringify(devices[1]));
  const mine = (pairing[1].clients || []).filter((c) => c.you);
  expect("/api/pairing marks this browser's pairing as \"you\", by its token's hash",
    mine.map((c) => [c.tokenHash, c.device]), [[sha256(cookie.value), device]]);
  const dash = await page.evaluate(async () => {
    const r = await fetch("/", { cache: "no-store" });
    return [r.status, r.headers.get("cache-control"), r.headers.get("content-security-policy"), await r.text()];
  });
  expect("with the cookie GET / is the dashboard page, no-store, with its policy by hash",
    [dash[0], dash[1], dash[3].includes('action="/signin"'), pagePolicyProblems(dash[3], dash[2])], [200, "no-store", false, []]);

  const shots = env("SHOTS");
  for (const [width, height] of [[1280, 800], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => refresh());
    await waitFor("the filled overview", () => overviewFilled(page));
    await page.screenshot({ path: path.join(shots, `overview-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  return cookie.value;
}

async function rename(page) {
  group("renaming from the signed-in page");
  await page.getByRole("link", { name: "Pair a phone", exact: true }).click();
  const wanted = "Hall from the LAN";
  await page.locator("#new-name").fill(wanted);
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === "POST" && new URL(r.url()).pathname === "/api/name", { timeout: WAIT_MS }),
    page.locator("#save").click(),
  ]);
  expect("\"Save\" posts the name to /api/name from the page's origin and the agent takes it",
    [reply.request().postDataJSON(), (await reply.request().allHeaders()).origin, reply.status()], [{ name: wanted }, AGENT, 200]);
  expect("config.json holds the new name", config().name, wanted);
  await waitFor("the new name in the heading", async () => (await page.locator("#name").textContent()) === wanted).catch(() => {});
  expect("the heading follows", await page.locator("#name").textContent(), wanted);
}

// A form on another page that posts to the agent.
const attackPage = (target, fields) =>
  `<!doctype html><form id="f" method="post" action="${AGENT}${target}" enctype="text/plain">${
    Object.entries(fields).map(([k, v]) => `<input type="hidden" name='${k}' value='${v}'>`).join("")}</form>`;
const ATTACKS = [
  ["/api/scan", { '{"x":"': '"}' }],
  ["/api/name", { '{"name":"taken over","x":"': '"}' }],
  ["/api/unpair/client", { '{"tokenHash":"0000","x":"': '"}' }],
  ["/signout", { x: "1" }],
];

async function otherOrigins(context, token) {
  group("other origins");
  const nameBefore = config().name;
  const hashesBefore = pairedHashes();
  const page = await context.newPage();
  for (const [origin, cookieSent, want] of [[SAME_SITE, true, [403, "forbidden\n"]], [CROSS_SITE, false, [401, "not paired\n"]]]) {
    await page.route(`${origin}/**`, (route) => {
      const target = new URL(route.request().url()).searchParams.get("to");
      const row = ATTACKS.find((a) => a[0] === target);
      return route.fulfill({ status: 200, contentType: "text/html", body: attackPage(row[0], row[1]) });
    });
    for (const [target] of ATTACKS) {
      await page.goto(`${origin}/page?to=${encodeURIComponent(target)}`, { timeout: WAIT_MS });
      const [reply] = await Promise.all([
        page.waitForResponse((r) => r.url() === `${AGENT}${target}`, { timeout: WAIT_MS }),
        page.locator("#f").evaluate((f) => f.submit()),
      ]);
      const sent = await reply.request().allHeaders();
      expect(`a form on ${origin} posting to ${target}: ${want[0]}, the cookie ${cookieSent ? "sent (same site)" : "withheld (SameSite=Strict)"}`,
        [reply.status(), await reply.text(), sent.origin, (sent.cookie || "").includes(`${COOKIE}=`)],
        [...want, origin, cookieSent]);
    }
  }
  await page.close();

  const rows = [
    ["POST /api/scan, no Origin", [...jsonPost("{}")], "/api/scan"],
    ["POST /api/name, no Origin", [...jsonPost('{"name":"taken over"}')], "/api/name"],
    ["POST /signout, no Origin", ["-X", "POST"], "/signout"],
    ["POST /api/name, Origin http:// (the plain scheme)", [...jsonPost('{"name":"taken over"}'), "-H", `Origin: http://${AGENT_HOST}`], "/api/name"],
    ["POST /api/scan, Origin of another port", [...jsonPost("{}"), "-H", `Origin: ${SAME_SITE}`], "/api/scan"],
    ["POST /api/unpair/client, Origin null", [...jsonPost(JSON.stringify({ tokenHash: sha256(token) })), "-H", "Origin: null"], "/api/unpair/client"],
  ];
  for (const [label, args, p] of rows) {
    const r = await curl(...withCookie(token), ...args, `${AGENT}${p}`);
    expect(`curl with the cookie, ${label}: 403 "forbidden"`, brief(r), [403, "forbidden\n"]);
  }
  for (const host of ["evil.example.com", `evil.example.com:${new URL(AGENT).port}`]) {
    const r = await curl(...withCookie(token), "-H", `Host: ${host}`, `${AGENT}/api/status`);
    expect(`curl with the cookie and Host: ${host}: 403 "forbidden"`, brief(r), [403, "forbidden\n"]);
  }
  const still = await curl(...withCookie(token), `${AGENT}/api/status`);
  expect("the agent's state did not change: the cookie still works", still.status, 200);
  expect("   config.json keeps the name and every pairing", [config().name, pairedHashes()], [nameBefore, hashesBefore]);
}

// The row of the pairing list that holds a "Remove" button for the client
// whose token hash is HASH: found by its position in /api/pairing's list.
async function removeClient(page, hash) {
  const pairing = JSON.parse((await fetchAll(page, [["GET", "/api/pairing"]]))[0][2]);
  const index = pairing.clients.findIndex((c) => c.tokenHash === hash);
  const buttons = page.getByRole("button", { name: "Remove", exact: true });
  await waitFor("a Remove button for every client", async () => (await buttons.count()) === pairing.clients.length);
  const [reply] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === "/api/unpair/client", { timeout: WAIT_MS }),
    buttons.nth(index).click(),
  ]);
  return reply;
}

async function secondBrowser(browser, first) {
  group("a second browser, removed by the first");
  const context = await newContext(browser, "second");
  try {
    const page = await context.newPage();
    await page.goto(`${AGENT}/`, { timeout: WAIT_MS });
    expect("the second browser gets the sign-in page", await isSignIn(page), true);
    const reply = await submitCode(page, await pairCode());
    await waitFor("the filled overview", () => overviewFilled(page));
    expect("it signs in with the next code from /local/pair", reply.status(), 303);
    const token = (await cookieOf(context)).value;
    const hash = sha256(token);
    expect("config.json holds both browsers' pairings", pairedHashes().includes(hash), true);

    await first.getByRole("link", { name: "Pair a phone", exact: true }).click();
    await waitFor("the second browser in the first's list", async () =>
      (await first.locator("#pair").innerText()).split("Browser (").length - 1 >= 2).catch(() => {});
    const removed = await removeClient(first, hash);
    const req = removed.request();
    expect('"Remove" posts {"tokenHash"} of that browser as JSON, and the agent answers 200',
      [req.method(), req.postDataJSON(), (await req.allHeaders())["content-type"], removed.status()],
      ["POST", { tokenHash: hash }, "application/json", 200]);
    expect("config.json no longer holds the second browser's pairing", pairedHashes().includes(hash), false);
    await waitFor("the list without the second browser", async () =>
      (await first.getByRole("button", { name: "Remove", exact: true }).count()) === (config().paired || []).length)
      .catch(() => {});
    expect("the first browser's list shows one Remove button per pairing left",
      await first.getByRole("button", { name: "Remove", exact: true }).count(), (config().paired || []).length);

    // The second's next refresh gets 401 and the page reloads into the sign-in page.
    await page.evaluate(() => refresh()).catch(() => {}); // the reload may end the evaluation
    const back = await waitFor("the sign-in page", () => isSignIn(page).catch(() => false), 20000).catch(() => false);
    expectTrue("the second browser's next refresh shows the sign-in page", back);
    const old = await curl(...withCookie(token), `${AGENT}/api/status`);
    expect("its cookie, replayed by curl: 401 \"not paired\"", brief(old), [401, "not paired\n"]);
  } finally {
    await context.close();
  }
}

async function signOut(page, token) {
  group("signing out");
  const hash = sha256(token);
  await waitFor('"Sign out" shown', () => page.getByText("Sign out", { exact: true }).isVisible());
  const [reply] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === "/signout", { timeout: WAIT_MS }),
    page.getByText("Sign out", { exact: true }).click(),
  ]);
  const cleared = parseSetCookie(await reply.headerValue("set-cookie"));
  expect("POST /signout: 303 to /, the cookie cleared with the same attributes",
    [reply.request().method(), reply.status(), await reply.headerValue("location"), cleared.name, cleared.value, cleared.attrs],
    ["POST", 303, "/", COOKIE, "", ["Max-Age=0", ...COOKIE_ATTRS].sort()]);
  const back = await waitFor("the sign-in page", () => isSignIn(page).catch(() => false)).catch(() => false);
  expectTrue("the browser is back on the sign-in page", back);
  expect("   with no cookie kept", await cookieOf(page.context()), undefined);
  expect("config.json no longer holds its pairing", pairedHashes().includes(hash), false);
  const old = await curl(...withCookie(token), `${AGENT}/api/status`);
  expect("the old cookie, replayed by curl: 401 \"not paired\"", brief(old), [401, "not paired\n"]);
  const page2 = await curl(...withCookie(token), `${AGENT}/`);
  expect("   and GET / with it: the sign-in page", [page2.status, page2.body.includes('action="/signin"')], [200, true]);
}

const work = env("WORK");
fs.mkdirSync(env("SHOTS"), { recursive: true });
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", `--ignore-certificate-errors-spki-list=${env("SPKI")}`,
  ],
  env: { ...process.env, HOME: work },
});
try {
  const context = await newContext(browser, "first");
  const page = await context.newPage();
  await withoutCookie(context, page);
  await attemptLimit(browser);
  const token = await signIn(page);
  await rename(page);
  await otherOrigins(context, token);
  await secondBrowser(browser, page);
  await signOut(page, token);
  group("the pages' own behaviour");
  expect("no page error, console error or policy violation on any page", problems, []);
  await context.close();
} catch (e) {
  fail(`the run stopped: ${e.message.split("\n")[0]}`, (e.stack || "").split("\n").slice(1, 4).join(" / "));
  if (problems.length) console.log(`       seen before: ${problems.join(" | ")}`);
} finally {
  await browser.close();
}
finish("signin_check");
