// What the browser test needs besides the browser: a working folder made by quillet-setup,
// the real quillet-hub from a copied program folder, one-time codes, and reads of the
// hub's database files with the sqlite3 tool.
"use strict";

const { execFileSync, spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const HUB_URL = "http://127.0.0.1";
const REPO = path.resolve(__dirname, "..", "..");

/// The full path of `name` on PATH, or an error naming it.
function onPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) { /* not in this folder */ }
  }
  throw new Error(name + " is not on PATH");
}

/// A fresh folder: program/ (the built hub with static/ and templates/) and work/ (route/
/// with the databases from quillet-setup and the four EA templates).
function prepareFolders(buildDir) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quillet-browser-"));
  const program = path.join(root, "program");
  const work = path.join(root, "work");
  fs.mkdirSync(program);
  fs.copyFileSync(path.join(buildDir, "quillet-hub"), path.join(program, "quillet-hub"));
  fs.chmodSync(path.join(program, "quillet-hub"), 0o755);
  for (const dir of ["static", "templates"]) {
    fs.cpSync(path.join(buildDir, dir), path.join(program, dir), { recursive: true });
  }
  fs.mkdirSync(work);
  execFileSync(path.join(buildDir, "quillet-setup"), [work], { stdio: "ignore" });
  for (const file of fs.readdirSync(path.join(REPO, "route")).filter((f) => f.endsWith(".txt"))) {
    fs.copyFileSync(path.join(REPO, "route", file), path.join(work, "route", file));
  }
  return { root, program, work };
}

/// Rows of `query` on route/`file` as objects (the sqlite3 tool's JSON output).
function sql(work, file, query) {
  const out = execFileSync("sqlite3", ["-json", path.join(work, "route", file), query], { encoding: "utf8" });
  return out.trim() ? JSON.parse(out) : [];
}

function base32Decode(text) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const ch of text.replace(/=+$/, "")) {
    const value = alphabet.indexOf(ch.toUpperCase());
    if (value < 0) throw new Error("not base32: " + text);
    bits += value.toString(2).padStart(5, "0");
  }
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/// The TOTP code (HMAC-SHA-1, 6 digits, 30-second step) of `secret` at `seconds`.
function totp(secret, seconds) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const digest = crypto.createHmac("sha1", base32Decode(secret)).update(counter).digest();
  const offset = digest[digest.length - 1] & 0x0f;
  return String((digest.readUInt32BE(offset) & 0x7fffffff) % 1000000).padStart(6, "0");
}

/// The current code, taken early enough in its step that the hub still sees the same step.
async function freshCode(secret) {
  const left = 30 - ((Date.now() / 1000) % 30);
  if (left < 4) await new Promise((resolve) => setTimeout(resolve, left * 1000 + 100));
  return totp(secret, Date.now() / 1000);
}

/// The running hub; its output is kept in `log` and written to `logFile` when it ends.
class Hub {
  constructor(folders, logFile) {
    this.lines = [];
    this.logFile = logFile;
    const env = { ...process.env, BROWSER: "true" };
    delete env.SECRET_KEY;
    this.proc = spawn(path.join(folders.program, "quillet-hub"), [], { cwd: folders.work, env });
    for (const [stream, tag] of [[this.proc.stdout, "out"], [this.proc.stderr, "err"]]) {
      stream.setEncoding("utf8");
      stream.on("data", (chunk) => {
        for (const line of chunk.split("\n")) if (line) this.lines.push(tag + ": " + line);
      });
    }
    this.exited = new Promise((resolve) => this.proc.on("exit", (code, signal) => resolve({ code, signal })));
  }

  /// Resolves once the hub answers on port 80; fails when it ends or stays silent.
  async ready(timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let ended = false;
    this.exited.then(() => (ended = true));
    while (Date.now() < end) {
      if (ended) throw new Error("the hub ended early:\n" + this.lines.join("\n"));
      try {
        const reply = await fetch(HUB_URL + "/api-slave-account");
        if (reply.status === 200) return;
      } catch (e) { /* not listening yet */ }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error("the hub did not answer on port 80");
  }

  /// Stops the hub with SIGINT and gives its exit code.
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill("SIGINT");
    const timer = setTimeout(() => this.proc.kill("SIGKILL"), 10000);
    const result = await this.exited;
    clearTimeout(timer);
    fs.writeFileSync(this.logFile, this.lines.join("\n") + "\n");
    return result;
  }
}

/// Posts a trade list text the way the sender EA does; gives the reply text.
async function postOrders(tradeStr, masterNumber, password) {
  const body = new URLSearchParams({ trade_str: tradeStr, master_number: masterNumber, password });
  const reply = await fetch(HUB_URL + "/api-add-orders", { method: "POST", body });
  return reply.text();
}

/// Asks for the trades the way a receiver EA does; gives the reply text.
async function masterOrders(slaveNumber) {
  const reply = await fetch(HUB_URL + "/api-master-orders?slave_number=" + slaveNumber);
  return reply.text();
}

/// Another web site: serves `pages` (path -> HTML) on `host`:`port` until closed.
async function serveOtherSite(host, port, pages) {
  const server = http.createServer((request, reply) => {
    const page = pages[new URL(request.url, "http://x").pathname];
    reply.writeHead(page === undefined ? 404 : 200, { "Content-Type": "text/html; charset=utf-8" });
    reply.end(page === undefined ? "not here" : page);
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(port, host, resolve));
  return { url: "http://" + host + ":" + port, close: () => new Promise((resolve) => server.close(resolve)) };
}

module.exports = { HUB_URL, REPO, onPath, prepareFolders, sql, totp, freshCode, Hub, postOrders, masterOrders, serveOtherSite };
