// Whether the EAs are talking to the hub, on the dashboard and the accounts page: the hub
// keeps each EA's last request in memory and /connection-status reports it; the page asks
// again every few seconds while it is visible.
(function () {
  "use strict";

  const PERIOD_MS = 3000;

  // data-state drives the dot's colour (connected, away, never, checking); a refusal or a
  // failure adds its short word beside it.
  function show(element, entry) {
    if (!element) return;
    element.dataset.state = entry.state;
    element.querySelector("[data-label]").textContent = entry.label;
    const problem = element.querySelector("[data-problem]");
    problem.textContent = entry.problem || "";
    problem.hidden = !entry.problem;
    element.title = entry.warning || "";
  }

  function showReceivers(receivers) {
    for (const entry of receivers) {
      const number = String(entry.account_number);
      for (const cell of document.querySelectorAll("[data-receiver='" + number + "']")) show(cell, entry);
      const warning = document.querySelector("[data-receiver-warning='" + number + "']");
      if (warning) {
        warning.textContent = entry.warning || "";
        warning.hidden = !entry.warning;
      }
    }
  }

  function senderDetail(sender) {
    if (sender.state === "never") return "No post has reached the hub since it started.";
    let text = "Last post from master account " + sender.master_number + ", answered \u201c" + sender.reply + "\u201d.";
    if (sender.reply === "not_allowed") text += " Last accepted post: " + sender.last_accepted + ".";
    return text;
  }

  function showSender(sender) {
    const box = document.getElementById("sender-status");
    if (!box) return;
    show(box.querySelector(".conn"), sender);
    box.querySelector("[data-detail]").textContent = senderDetail(sender);
  }

  function showSummary(receivers, strangers) {
    const summary = document.getElementById("receivers-summary");
    if (!summary) return;
    const connected = receivers.filter((r) => r.state === "connected").length;
    const problems = receivers.filter((r) => r.problem).length + strangers.filter((s) => s.problem).length;
    show(summary, {
      state: connected > 0 ? "connected" : "never",
      label: receivers.length === 0 ? "no slave account yet" : connected + " of " + receivers.length + " connected",
      problem: problems === 0 ? "" : problems === 1 ? "1 problem" : problems + " problems",
      warning: problems ? "See the list below." : "",
    });
  }

  function warningItem(who, text) {
    const item = document.createElement("li");
    const name = document.createElement("strong");
    name.textContent = who;
    item.append(name, " ", text);
    return item;
  }

  // Problems the administrator can act on: a refused sender, refused or failing receivers,
  // and numbers that no slave account has. The accounts page shows its rows' own problems
  // beside them, so there only the unknown numbers are listed.
  function showWarnings(report) {
    const list = document.getElementById("connection-warnings");
    if (!list) return;
    const items = [];
    if (!("strangersOnly" in list.dataset)) {
      if (report.sender.warning) items.push(warningItem("Sender EA:", report.sender.warning));
      for (const r of report.receivers)
        if (r.warning) items.push(warningItem(r.name + " (" + r.account_number + "):", r.warning));
    }
    for (const s of report.strangers)
      if (s.warning) items.push(warningItem("Receiver EA for account " + s.account_number + " (" + s.label + "):", s.warning));
    list.replaceChildren(...items);
    list.hidden = items.length === 0;
  }

  function showLive(state, text) {
    const live = document.getElementById("connections-live");
    if (!live) return;
    live.dataset.state = state;
    live.classList.toggle("stale", state !== "live");
    live.textContent = text;
  }

  let timer = null;
  let busy = false;
  let stopped = false;

  async function refresh() {
    timer = null;
    busy = true;
    const reply = await Console.api("GET", "/connection-status");
    busy = false;
    if (reply.ok) {
      showReceivers(reply.data.receivers);
      showSender(reply.data.sender);
      showSummary(reply.data.receivers, reply.data.strangers);
      showWarnings(reply.data);
      showLive("live", "Live");
    } else if (reply.signedOut) {
      // A refused request would be refused (and logged) again each time: stop asking.
      stopped = true;
      showLive("stale", "Signed out");
      Console.showNotice(document.getElementById("page-notice"), "error", reply.message);
    } else {
      showLive("stale", "Not updating");
    }
    if (!stopped && !document.hidden) timer = setTimeout(refresh, PERIOD_MS);
  }

  // Hidden pages stop asking; they catch up as soon as they are shown again.
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && timer === null && !busy && !stopped) refresh();
  });

  document.addEventListener("DOMContentLoaded", refresh);
})();
