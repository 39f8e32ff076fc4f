// The console in real Chromium against the real quillet-hub on port 80. Runs inside the
// private namespaces made by run_in_namespace.sh: the hub's own address is 10.77.0.2,
// so a browser reaching it at 127.0.0.1 is another machine and has to sign in.
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const h = require("./harness");

const OUT = process.env.QUILLET_BROWSER_OUT || path.join(h.REPO, "test-output", "browser");
const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const OWN_URL = "http://10.77.0.2";  // the hub's own address: a browser there is admitted
const MASTER = { name: "Main account", number: "00123456", stored: 123456, password: "s3cret pass" };

let passed = 0;
const pageErrors = [];

async function step(name, body) {
  const started = Date.now();
  await body();
  passed += 1;
  console.log("ok " + passed + " - " + name + " (" + (Date.now() - started) + " ms)");
}

function check(condition, what, detail) {
  if (!condition) throw new Error(what + (detail === undefined ? "" : ": " + JSON.stringify(detail)));
}

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(what + ": expected " + e + ", got " + a);
}

// A full-page screenshot at desktop width and, when asked, at phone width.
async function shoot(page, name, { phone = false } = {}) {
  await page.screenshot({ path: path.join(OUT, name + ".png"), fullPage: true });
  if (!phone) return;
  await page.setViewportSize(PHONE);
  await page.screenshot({ path: path.join(OUT, name + "-phone.png"), fullPage: true });
  await page.setViewportSize(DESKTOP);
}

// The text that zbarimg reads from a screenshot of `locator`.
async function decodeQr(locator, file) {
  await locator.screenshot({ path: file });
  return execFileSync("zbarimg", ["--nodbus", "--quiet", "--raw", file], { encoding: "utf8" }).trim();
}

function accounts(work) {
  return h.sql(work, "slave_accounts.db", "SELECT id, name, account_number, enabled, start_date, end_date FROM account_details ORDER BY id");
}

function loginRecord(work) {
  return h.sql(work, "totp_table.db", "SELECT key, qr_code FROM login_data")[0];
}

function addMonth(iso) {
  const [y, m, d] = iso.split("-").map(Number);
  const date = new Date(y, m, d);
  if (date.getDate() !== d) date.setDate(0);
  const pad = (n) => String(n).padStart(2, "0");
  return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate());
}

async function signIn(page, secret) {
  await page.goto(h.HUB_URL + "/");
  await page.fill("#totp", await h.freshCode(secret));
  await Promise.all([page.waitForURL(h.HUB_URL + "/home"), page.click("#login-button")]);
}

// Opens the layout's confirmation dialog through `trigger` and confirms it.
async function confirm(page, trigger) {
  await trigger.click();
  const dialog = page.locator("#confirm-dialog");
  await dialog.waitFor({ state: "visible" });
  await dialog.locator("[data-confirm-ok]").click();
}

async function addAccount(page, work, name, number) {
  await page.goto(h.HUB_URL + "/add_account");
  await page.fill("#name", name);
  await page.fill("#account_number", number);
  const start = await page.inputValue("#start_date");
  check(/^\d{4}-\d{2}-\d{2}$/.test(start), "the start date defaults to today", start);
  await page.click("[data-months='1']");
  equal(await page.inputValue("#end_date"), addMonth(start), "+1 month sets the end date");
  await Promise.all([page.waitForURL(h.HUB_URL + "/accounts"), page.click("#add-button")]);
  await page.locator("#page-notice", { hasText: "Added " + name }).waitFor();
  const row = accounts(work).find((a) => a.account_number === Number(number));
  equal(row && [row.name, row.enabled, row.start_date, row.end_date], [name, 1, start, addMonth(start)], "stored account " + number);
  return row;
}

async function run(browser, folders) {
  const { work } = folders;
  const context = await browser.newContext({ viewport: DESKTOP, acceptDownloads: true });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.HUB_URL });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.on("pageerror", (error) => pageErrors.push(page.url() + ": " + error.message));
  const cookieNames = async () => (await context.cookies()).map((c) => c.name).sort();
  let secret = loginRecord(work).key;

  await step("a browser at 127.0.0.1 is another machine: console pages send it to the entry page", async () => {
    for (const route of ["/home", "/accounts", "/mql_files"]) {
      await page.goto(h.HUB_URL + route);
      equal(page.url(), h.HUB_URL + "/", route + " redirects to");
    }
    await page.locator("#login-form").waitFor();
    await shoot(page, "entry", { phone: true });
  });

  await step("a wrong code shows its inline message and sets no cookie", async () => {
    const wrong = String((Number(h.totp(secret, Date.now() / 1000)) + 500000) % 1000000).padStart(6, "0");
    await page.fill("#totp", wrong);
    await page.click("#login-button");
    const notice = page.locator("#login-notice");
    await notice.filter({ hasText: "Wrong OTP." }).waitFor();
    equal(await page.getAttribute("#totp", "aria-invalid"), "true", "the code field is marked invalid");
    equal(page.url(), h.HUB_URL + "/", "the page stays");
    equal(await cookieNames(), [], "cookies after a wrong code");
    await shoot(page, "entry-wrong-code", { phone: true });
  });

  await step("the right code signs in and opens the dashboard", async () => {
    await signIn(page, secret);
    equal(await cookieNames(), ["access_token", "refresh_token"], "cookies after signing in");
    await page.locator(".session.signed-in").waitFor();
    equal(await page.locator(".stat.on .value").innerText(), "0", "accounts switched on");
    await shoot(page, "dashboard-empty");
  });

  await step("accounts are added through the add-account page", async () => {
    await page.goto(h.HUB_URL + "/add_account");
    await page.click("#add-button");
    await page.locator("#form-notice li").first().waitFor();
    await shoot(page, "add-account-errors", { phone: true });
    equal(accounts(work).length, 0, "nothing stored for an empty form");
    await addAccount(page, work, "Priya Sharma", "51234567");
    await addAccount(page, work, "Ravi Kumar", "51234568");
    await page.goto(h.HUB_URL + "/add_account");
    await page.fill("#name", "Copy of Ravi");
    await page.fill("#account_number", "51234568");
    await page.click("[data-months='3']");
    await page.click("#add-button");
    await page.locator("#form-notice", { hasText: "Account number already exists" }).waitFor();
    equal(accounts(work).length, 2, "a duplicate number is not stored");
    await page.fill("#name", "Anil Mehta");
    await page.fill("#account_number", "51234569");
    await Promise.all([page.waitForURL(h.HUB_URL + "/accounts"), page.click("#add-button")]);
    equal(accounts(work).length, 3, "accounts stored");
    await page.locator("#accounts-table tbody tr").nth(2).waitFor();
    await shoot(page, "accounts", { phone: true });
  });

  await step("an account is edited in the dialog", async () => {
    const row = page.locator("#accounts-table tbody tr", { hasText: "51234567" });
    await row.locator("[data-edit]").click();
    const dialog = page.locator("#edit-dialog");
    await dialog.waitFor({ state: "visible" });
    await page.fill("#edit-name", "Priya S. Sharma");
    await page.fill("#edit-account", "51230000");
    await page.fill("#edit-end", "2030-12-31");
    await shoot(page, "accounts-edit-dialog");
    await page.click("#edit-save");
    await page.locator("#page-notice", { hasText: "Saved the changes to Priya S. Sharma" }).waitFor();
    const stored = accounts(work)[0];
    equal([stored.name, stored.account_number, stored.end_date, stored.enabled], ["Priya S. Sharma", 51230000, "2030-12-31", 1], "edited account");
    await page.locator("#accounts-table tbody tr", { hasText: "Priya S. Sharma" }).waitFor();
  });

  await step("an account's switch turns its copying off and on", async () => {
    const row = page.locator("#accounts-table tbody tr", { hasText: "51234568" });
    const id = Number(await row.getAttribute("data-id"));
    const enabledOf = () => accounts(work).find((a) => a.id === id).enabled;
    for (const [wanted, label] of [[0, "off"], [1, "on"], [0, "off"]]) {
      const reply = page.waitForResponse((r) => r.url().endsWith("/toggle-account/" + id));
      await row.locator("label.switch").click();
      equal((await reply).status(), 200, "toggle reply");
      await page.locator("#page-notice", { hasText: "Copying switched " + label }).waitFor();
      equal(enabledOf(), wanted, "stored switch after turning it " + label);
    }
    equal(await row.locator(".state").innerText(), "Off", "the row's label");
    await page.goto(h.HUB_URL + "/home");
    equal([await page.locator(".stat.on .value").innerText(), await page.locator(".stat.off .value").innerText()], ["2", "1"], "dashboard counts");
    await shoot(page, "dashboard", { phone: true });
    await page.setViewportSize(PHONE);
    await page.click("#menu-button");
    await page.locator("#sidenav a[href='/accounts']").waitFor({ state: "visible" });
    await page.screenshot({ path: path.join(OUT, "dashboard-phone-menu.png") });
    await page.setViewportSize(DESKTOP);
  });

  await step("switch all and delete one, each after its confirmation", async () => {
    await page.goto(h.HUB_URL + "/accounts");
    await confirm(page, page.locator("[data-switch-all='true']"));
    await page.locator("#page-notice", { hasText: "All accounts are switched on." }).waitFor();
    equal(accounts(work).map((a) => a.enabled), [1, 1, 1], "all switched on");
    const row = page.locator("#accounts-table tbody tr", { hasText: "51234569" });
    await row.locator("[data-delete]").click();
    await page.locator("#confirm-dialog").waitFor({ state: "visible" });
    await shoot(page, "accounts-confirm-delete");
    await page.click("#confirm-dialog [data-confirm-ok]");
    await page.locator("#page-notice", { hasText: "Deleted Anil Mehta" }).waitFor();
    equal(accounts(work).map((a) => a.account_number), [51230000, 51234568], "accounts after the deletion");
  });

  await step("the master account is saved and shown back", async () => {
    await page.goto(h.HUB_URL + "/master-account");
    await page.locator("#no-master-notice").waitFor();
    await page.fill("#name", MASTER.name);
    await page.fill("#account_number", MASTER.number);
    await page.fill("#password", "   ");
    await page.click("#save-button");
    await page.locator("#form-notice.error", { hasText: "Enter a hub password for the sender EA" }).waitFor();
    equal(h.sql(work, "master_account.db", "SELECT name FROM master_details"), [], "nothing stored for a blank password");
    await shoot(page, "master-account-blank-password");
    await page.fill("#password", MASTER.password);
    await page.click("#show-password");
    equal(await page.getAttribute("#password", "type"), "text", "Show reveals the password");
    await page.click("#save-button");
    await page.locator("#form-notice", { hasText: "Master account saved successfully" }).waitFor();
    check(!(await page.isVisible("#no-master-notice")), "the 'no master account' notice goes once one is saved");
    equal(await page.inputValue("#account_number"), String(MASTER.stored), "the form shows the stored number");
    equal(h.sql(work, "master_account.db", "SELECT name, account_number, password FROM master_details"),
          [{ name: MASTER.name, account_number: MASTER.stored, password: MASTER.password }], "stored master");
    await shoot(page, "master-account", { phone: true });
    await page.reload();
    equal(await page.inputValue("#password"), MASTER.password, "the page shows the stored password");
  });

  await step("the sender's trades appear on the open-trades page and go again", async () => {
    await page.goto(h.HUB_URL + "/master-account-order");
    await page.locator("#orders-region .empty").waitFor();
    await shoot(page, "open-trades-empty");
    equal(await h.postOrders("1,EURUSD,0.01,buy", MASTER.stored, "wrong"), "not_allowed", "a wrong password");
    equal(await h.postOrders("501,eurusd,0.01,buy|502,XAUUSD,1,SELL", MASTER.stored, MASTER.password), "success", "the sender's post");
    const table = page.locator("#orders-region table tbody tr");
    await table.nth(1).waitFor();
    equal(await table.allInnerTexts().then((rows) => rows.map((r) => r.split(/\s+/).join(" "))),
          ["501 EURUSD 0.01 buy", "502 XAUUSD 1.0 sell"], "rows on the page");
    equal(h.sql(work, "open_trades.db", "SELECT ticket, symbol, lot_size, order_type FROM trade_details ORDER BY ticket"),
          [{ ticket: 501, symbol: "EURUSD", lot_size: 0.01, order_type: "buy" }, { ticket: 502, symbol: "XAUUSD", lot_size: 1.0, order_type: "sell" }],
          "stored trades");
    await page.locator("#live-state", { hasText: "updated" }).waitFor();
    await shoot(page, "open-trades", { phone: true });
    equal(await h.postOrders("null", MASTER.stored, MASTER.password), "order_not_found", "the sender's null");
    await page.locator("#orders-region .empty").waitFor();
  });

  await step("the dashboard and the accounts page show which EAs talk to the hub, and why one is refused", async () => {
    await page.goto(h.HUB_URL + "/home");
    const priya = page.locator("[data-receiver='51230000']");
    const ravi = page.locator("[data-receiver='51234568']");
    await ravi.filter({ hasText: "never since the hub started" }).waitFor();
    equal(await h.masterOrders(51230000), "null", "an admitted receiver's reply");
    h.sql(work, "slave_accounts.db", "UPDATE account_details SET enabled = 0 WHERE account_number = 51234568");
    for (let i = 0; i < 50 && (await h.masterOrders(51234568)) !== "not_allowed"; i += 1) await new Promise((r) => setTimeout(r, 20));
    equal(await h.masterOrders(51234568), "not_allowed", "a switched-off account's receiver");
    equal(await h.masterOrders(4242), "not_allowed", "a number no account has");
    equal(await h.postOrders("1,EURUSD,0.01,buy", MASTER.stored, "wrong"), "not_allowed", "a wrong password");
    // The page asks again every few seconds, so the new state arrives without a reload.
    await priya.filter({ hasText: "connected" }).waitFor();
    await ravi.locator("[data-problem]", { hasText: "not admitted" }).waitFor();
    await page.locator("#sender-status [data-detail]", { hasText: "answered \u201cnot_allowed\u201d" }).waitFor();
    const warnings = page.locator("#connection-warnings");
    await warnings.filter({ hasText: "Refused: wrong password" }).waitFor();
    const texts = await warnings.locator("li").allInnerTexts();
    equal(texts, ["Sender EA: Refused: wrong password. The sender EA must use the password saved on the Master account page.",
                  "Ravi Kumar (51234568): Not admitted: copying is switched off.",
                  "Receiver EA for account 4242 (connected): Not admitted: no slave account has the number 4242. Check the number or add the account."],
          "the warnings on the dashboard");
    equal([await page.innerText("#receivers-summary [data-label]"), await page.innerText("#receivers-summary [data-problem]")],
          ["2 of 2 connected", "2 problems"], "the receivers' summary");
    // Reloaded, the page's own figures agree with the switch turned off.
    await page.reload();
    await page.locator("#sender-status [data-problem]", { hasText: "refused" }).waitFor();
    equal(await page.locator(".stat.off .value").innerText(), "1", "accounts switched off");
    await shoot(page, "dashboard-connections", { phone: true });
    await page.goto(h.HUB_URL + "/accounts");
    await page.locator("[data-receiver-warning='51234568']", { hasText: "copying is switched off" }).waitFor();
    check(await page.locator("[data-receiver-warning='51230000']").isHidden(), "no warning for an admitted receiver");
    await page.locator("#connection-warnings", { hasText: "4242" }).waitFor();
    await shoot(page, "accounts-connections", { phone: true });
    h.sql(work, "slave_accounts.db", "UPDATE account_details SET enabled = 1 WHERE account_number = 51234568");
  });

  await step("the hub address page shows both addresses", async () => {
    await page.goto(h.HUB_URL + "/apikey");
    await page.locator("#addresses").waitFor({ state: "visible" });
    equal([await page.innerText("#api-key"), await page.innerText("#api-key2")], ["http://10.77.0.2:80", "http://10.77.0.2"], "addresses");
    await page.click("[data-copy-target='api-key2']");
    await page.locator("[data-copy-target='api-key2']", { hasText: "Copied" }).waitFor();
    equal(await page.evaluate(() => navigator.clipboard.readText()), "http://10.77.0.2", "copied address");
    await shoot(page, "apikey", { phone: true });
  });

  await step("the EA download gives a zip with the four EAs", async () => {
    await page.goto(h.HUB_URL + "/mql_files");
    await shoot(page, "mql-files", { phone: true });
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("form[action='/set_input_fields'] button[type=submit]")]);
    equal(download.suggestedFilename(), "mql_files.zip", "download name");
    const file = path.join(OUT, "mql_files.zip");
    await download.saveAs(file);
    const entries = execFileSync("unzip", ["-Z1", file], { encoding: "utf8" }).trim().split("\n");
    equal(entries, ["MT4_Master_Sender_EA.mq4", "MT4_Slave_Receiver_EA.mq4", "MT5_Master_Sender_EA.mq5", "MT5_Slave_Receiver_EA.mq5"], "zip entries");
    const sender = execFileSync("unzip", ["-p", file, "MT4_Master_Sender_EA.mq4"], { encoding: "utf8" });
    check(sender.includes("http://10.77.0.2:80") && !sender.includes("here_is_your_remote_dll"), "the hub's address is written into the EA");
    // Without one of the templates nothing is downloaded and the page says why.
    fs.renameSync(path.join(work, "route", "mt5_sender.txt"), path.join(work, "route", "mt5_sender.away"));
    await Promise.all([page.waitForURL(h.HUB_URL + "/mql_files?error=true"), page.click("form[action='/set_input_fields'] button[type=submit]")]);
    await page.locator(".notice.error", { hasText: "could not be generated" }).waitFor();
    await shoot(page, "mql-files-error");
    fs.renameSync(path.join(work, "route", "mt5_sender.away"), path.join(work, "route", "mt5_sender.txt"));
  });

  await step("the set-up page's QR code decodes to the stored otpauth URI", async () => {
    await page.goto(h.HUB_URL + "/create_totp");
    const record = loginRecord(work);
    equal(await page.innerText("#totp-key"), record.key, "the set-up key");
    equal(await decodeQr(page.locator(".qr-frame"), path.join(OUT, "create-totp-qr.png")), record.qr_code, "decoded QR code");
    await shoot(page, "create-totp", { phone: true });
  });

  await step("the log page shows what the hub wrote to app.log, newest first, by level", async () => {
    await page.goto(h.HUB_URL + "/app_log");
    const rows = page.locator("#log-table tbody tr");
    await rows.nth(2).waitFor();
    const messages = await rows.locator(".log-message").allInnerTexts();
    const times = messages.map((m) => m.slice(0, 19));
    check(times.every((t) => /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(t)), "each entry starts with its time", messages);
    equal(times, [...times].sort().reverse(), "the newest entry comes first");
    check(messages.some((m) => m.endsWith("Quillet hub started, serving on http://10.77.0.2:80")), "the start", messages);
    check(messages.some((m) => m.includes("The sender's post changed the open trades: 2 added, 0 changed, 0 removed")), "an accepted post", messages);
    // Entries of one second keep the order they happened in: the start, then the refused
    // sign-in, then the sender's post, shown the other way round.
    const at = ["The sender's post changed the open trades", "Sign-in refused for", "Quillet hub started"]
      .map((text) => messages.findIndex((m) => m.includes(text)));
    check(at.every((i, n) => i >= 0 && (n === 0 || at[n - 1] < i)), "the newest entry comes first, in the order things happened", messages);
    check(!messages.some((m) => /s3cret|totp|token=/i.test(m)), "no secret on the page", messages);
    const levels = await page.locator("#log-level option").allInnerTexts();
    equal(levels[0], "All levels", "the first choice");
    check(levels.some((l) => /^Error \(\d+\)$/.test(l)) && levels.some((l) => /^Info \(\d+\)$/.test(l)), "level choices", levels);
    await page.selectOption("#log-level", "ERROR");
    const errors = await page.locator("#log-table tbody tr:visible [data-level]").allInnerTexts();
    check(errors.length > 0 && errors.every((l) => l === "ERROR"), "errors only", errors);
    check((await page.locator("#log-table tbody tr:visible .log-message").allInnerTexts()).some((m) => m.endsWith("HTTP error in /login: Wrong OTP.")),
          "the wrong code among the errors");
    await page.selectOption("#log-level", "INFO");
    await page.fill("#log-filter", "sign-in refused");
    equal(await page.locator("#log-table tbody tr:visible .log-message").evaluateAll((cells) => cells.map((c) => c.textContent.slice(20))),
          ["Sign-in refused for 127.0.0.1: wrong code"], "the refused sign-in, as an info entry");
    await page.fill("#log-filter", "");
    await page.selectOption("#log-level", "");
    await shoot(page, "app-log", { phone: true });
    await page.fill("#log-filter", "no such entry");
    await page.locator("#log-no-match").waitFor({ state: "visible" });
  });

  await step("contact and error pages render", async () => {
    await page.goto(h.HUB_URL + "/contact");
    await page.locator(".login-state.yes").waitFor();
    await shoot(page, "contact", { phone: true });
    await page.goto(h.HUB_URL + "/error");
    await shoot(page, "error");
  });

  await step("another site's images, links, forms and frames change nothing", async () => {
    // On another port of the same machine: the same site to the browser, so the sign-in
    // cookies (SameSite=Lax) go along with whatever that page makes the browser send.
    const other = await h.serveOtherSite("127.0.0.1", 8080, {
      "/renew.html": '<img src="' + h.HUB_URL + '/change_totp">',
      "/sign-out.html": '<img src="' + h.HUB_URL + '/logout">',
      "/link.html": '<a id="renew" href="' + h.HUB_URL + '/change_totp">Win a prize</a>',
      "/form.html": '<form id="off" method="post" enctype="text/plain" action="' + h.HUB_URL + '/toggle-all-accounts">' +
        '<input name=\'{"toggleState":false,"x":"\' value=\'"}\'></form>',
      "/frame.html": '<iframe src="' + h.HUB_URL + '/accounts" width="800" height="600"></iframe>',
    });
    const visitor = await context.newPage();
    try {
      const before = loginRecord(work).key;
      const stored = accounts(work);
      for (const image of ["/renew.html", "/sign-out.html"]) {
        await visitor.goto(other.url + image);
        await visitor.waitForFunction(() => [...document.images].every((i) => i.complete));
        equal(loginRecord(work).key, before, "the secret after " + image + " loaded");
        equal(await cookieNames(), ["access_token", "refresh_token"], "cookies after " + image + " loaded");
      }
      await visitor.goto(other.url + "/link.html");
      await Promise.all([visitor.waitForURL(h.HUB_URL + "/change_totp"), visitor.click("#renew")]);
      await visitor.locator("h1", { hasText: "Renew the authenticator secret?" }).waitFor();
      equal(loginRecord(work).key, before, "the secret after following the link");
      await visitor.locator("#confirm-action button[type=submit]", { hasText: "Renew secret" }).waitFor();
      await shoot(visitor, "confirm-action", { phone: true });
      await visitor.goto(other.url + "/form.html");
      const [refused] = await Promise.all([visitor.waitForResponse(h.HUB_URL + "/toggle-all-accounts"),
                                           visitor.waitForURL(h.HUB_URL + "/toggle-all-accounts"),
                                           visitor.evaluate(() => document.getElementById("off").submit())]);
      equal(refused.status(), 403, "the other site's post");
      equal(accounts(work), stored, "accounts after the other site's post");
      await visitor.goto(other.url + "/frame.html");
      await visitor.waitForTimeout(500);
      const framed = visitor.frames().find((f) => f !== visitor.mainFrame());
      check(framed && (await framed.locator("#accounts-table").count()) === 0, "the console shows in no frame", framed && framed.url());
      await visitor.screenshot({ path: path.join(OUT, "framing-refused.png") });
      // A link that once planted a cookie through the trailing-slash redirect.
      const planted = await visitor.goto(h.HUB_URL + "/accounts/x%0d%0aSet-Cookie:%20access_token=PLANTED;x=/?;Path=/");
      equal(planted.status(), 404, "the planting link");
      check(!(await context.cookies()).some((c) => c.value.includes("PLANTED")), "no cookie was planted");
    } finally {
      await visitor.close();
      await other.close();
    }
  });

  await step("renewing the secret changes it, and the old sign-in is sent back to the entry page", async () => {
    const before = loginRecord(work);
    const older = await context.newPage();
    await older.goto(h.HUB_URL + "/accounts");
    await page.goto(h.HUB_URL + "/create_totp");
    await confirm(page, page.locator("a[href='/change_totp']"));
    await page.locator("#renewed-notice").waitFor();
    const after = loginRecord(work);
    check(after.key !== before.key && /^[A-Z2-7]{32}$/.test(after.key), "a fresh secret is stored", after.key);
    equal(page.url(), h.HUB_URL + "/create_totp", "the address bar after the renewal");
    equal(await page.innerText("#totp-key"), after.key, "the page shows the new key");
    equal(await page.innerText(".topbar .session"), "Sign-in ended", "the top bar after the renewal ended this sign-in");
    equal(await decodeQr(page.locator(".qr-frame"), path.join(OUT, "change-totp-qr.png")), after.qr_code, "decoded new QR code");
    await shoot(page, "change-totp");
    await page.goto(h.HUB_URL + "/home");
    equal(page.url(), h.HUB_URL + "/", "the old token no longer admits");
    // A page opened before the renewal: its next action is refused, even after the
    // page's own token refresh, and says so.
    const stored = accounts(work);
    await older.locator("#accounts-table tbody tr").first().locator("label.switch").click();
    await older.locator("#page-notice", { hasText: "Your sign-in has ended" }).waitFor();
    // The page's connection status may have met the refusal first: wait for the switch's
    // own answer (it is disabled while it waits), then it must have sprung back.
    await older.waitForFunction(() => !document.querySelector(".account-switch").disabled);
    check(await older.locator(".account-switch").first().isChecked(), "the refused switch springs back");
    equal(accounts(work), stored, "accounts after the refused switch");
    await older.screenshot({ path: path.join(OUT, "accounts-signed-out.png") });
    await older.close();
    await page.goto(h.HUB_URL + "/contact");
    await page.locator(".login-state.no").waitFor();
    equal(await page.innerText(".topbar .session"), "Sign-in ended", "the top bar of a sign-in that ended");
    await shoot(page, "contact-stale-sign-in");
    secret = after.key;
  });

  await step("signing in with the new secret, then signing out", async () => {
    await signIn(page, secret);
    await page.locator(".session.signed-in").waitFor();
    await Promise.all([page.waitForURL(h.HUB_URL + "/"), page.click(".topbar a.logout")]);
    equal(await cookieNames(), [], "cookies after signing out");
    await page.goto(h.HUB_URL + "/accounts");
    equal(page.url(), h.HUB_URL + "/", "signed out: the console is closed again");
    await page.goto(h.HUB_URL + "/contact");
    await page.locator(".login-state", { hasText: "Not signed in" }).waitFor();
    equal(await page.innerText(".topbar .session"), "Not signed in", "the top bar of a visitor who has not signed in");
    // Only what he may open: the start page and this one.
    equal(await page.locator("#sidenav a").evaluateAll((links) => links.map((a) => a.getAttribute("href"))), ["/", "/contact"],
          "the navigation of a visitor who has not signed in");
    equal(await page.locator("a[href='/logout'], a[href='/apikey'], a[href='/home']").count(), 0, "links that would send him back");
    await shoot(page, "contact-signed-out");
  });

  await step("the hub's own computer: another site's image renews nothing, its asking page's button does", async () => {
    // Reached at the hub's own address the browser is admitted without a code, and it sends
    // no Origin and no Sec-Fetch header with an image or a link.
    const own = await browser.newContext({ viewport: DESKTOP });
    const ownPage = await own.newPage();
    const other = await h.serveOtherSite("127.0.0.1", 8080, {
      "/images.html": '<img src="' + OWN_URL + '/change_totp"><a id="renew" href="' + OWN_URL + '/change_totp">Renew</a>',
    });
    try {
      await ownPage.goto(OWN_URL + "/home");
      equal(await ownPage.innerText(".topbar .session"), "This computer", "admitted by its address");
      const before = loginRecord(work).key;
      await ownPage.goto(other.url + "/images.html");
      await ownPage.waitForFunction(() => [...document.images].every((image) => image.complete));
      equal(loginRecord(work).key, before, "the secret after the image loaded");
      await Promise.all([ownPage.waitForURL(OWN_URL + "/change_totp"), ownPage.click("#renew")]);
      equal(loginRecord(work).key, before, "the secret after following the link");
      await Promise.all([ownPage.waitForURL(OWN_URL + "/change_totp"), ownPage.click("#confirm-action button[type=submit]")]);
      await ownPage.locator("#renewed-notice").waitFor();
      const after = loginRecord(work).key;
      check(after !== before, "the asking page's button renews the secret in one click");
      equal(await ownPage.innerText("#totp-key"), after, "the page shows the new key");
    } finally {
      await other.close();
      await own.close();
    }
  });

  await context.close();
}

async function main() {
  fs.rmSync(OUT, { recursive: true, force: true });  // no picture left from an earlier run
  fs.mkdirSync(OUT, { recursive: true });
  const buildDir = process.env.QUILLET_BUILD_DIR;
  check(buildDir, "QUILLET_BUILD_DIR names the build folder");
  const folders = h.prepareFolders(buildDir);
  const hub = new h.Hub(folders, path.join(OUT, "hub.log"));
  let browser = null;
  let failed = null;
  try {
    await hub.ready();
    browser = await chromium.launch({ executablePath: h.onPath("chromium"), headless: true });
    await run(browser, folders);
    check(pageErrors.length === 0, "script errors in the pages", pageErrors);
  } catch (error) {
    failed = error;
    for (const context of browser ? browser.contexts() : []) {
      for (const page of context.pages()) {
        await page.screenshot({ path: path.join(OUT, "failure.png"), fullPage: true }).catch(() => {});
      }
    }
  } finally {
    if (browser) await browser.close();
    const exit = await hub.stop();
    if (!failed && exit.code !== 0) failed = new Error("the hub exited with " + JSON.stringify(exit));
    fs.rmSync(folders.root, { recursive: true, force: true });
  }
  if (failed) {
    console.log("not ok - " + failed.stack);
    console.log("hub output: " + path.join(OUT, "hub.log") + "; screenshots: " + OUT);
    console.log(passed + " passed, 1 failed");
    process.exit(1);
  }
  console.log(passed + " passed, 0 failed");
}

main();
