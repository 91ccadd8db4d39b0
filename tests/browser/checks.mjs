// What the browser scripts share: the environment they are told things in,
// and the check lines that the system tests count, one "ok" or "FAIL" line
// per check.

// The value of environment variable `name`; throws when it is not set.
export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

let failures = 0;
let checks = 0;

export function ok(label) {
  checks++;
  console.log(`ok   ${label}`);
}

export function fail(label, detail) {
  checks++;
  failures++;
  console.log(`FAIL ${label}${detail ? `\n       ${detail}` : ""}`);
}

// expect LABEL GOT WANT: equal as JSON.
export function expect(label, got, want) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g === w) ok(label);
  else fail(label, `want: ${w}\n       got:  ${g}`);
}

export function expectTrue(label, cond, detail) {
  if (cond) ok(label);
  else fail(label, detail);
}

// Prints "<what>: N of M checks passed" and ends the process, with status 1
// when any check failed.
export function finish(what) {
  console.log(`${what}: ${checks - failures} of ${checks} checks passed`);
  process.exit(failures ? 1 : 0);
}
