// Shared behaviour of the console pages: JSON calls with readable errors, notices,
// confirmations, copy buttons and the phone menu. Plain DOM, no framework.
(function () {
  "use strict";

  const SIGNED_OUT = "Your sign-in has ended. Open the start page and enter a new code from your authenticator app.";

  // A validation entry as a sentence: "Account number: Field required".
  function entryText(entry) {
    if (!entry || typeof entry !== "object") return String(entry);
    const loc = Array.isArray(entry.loc) ? entry.loc.filter((part) => part !== "body" && part !== "path" && part !== "query") : [];
    const field = loc.length ? String(loc[loc.length - 1]).replace(/_/g, " ") : "";
    const where = field ? field.charAt(0).toUpperCase() + field.slice(1) + ": " : "";
    return where + (entry.msg || entry.type || "invalid value");
  }

  // The text (or list of texts) a JSON error reply carries: {"message": text} or a
  // validation reply {"message": [entries]}.
  function messageOf(data, status) {
    if (data && typeof data.message === "string" && data.message) return data.message;
    if (data && Array.isArray(data.message)) return data.message.map(entryText);
    if (data && typeof data.detail === "string") return data.detail;
    return "The hub answered with an error (HTTP " + status + ").";
  }

  async function send(method, url, body) {
    const options = { method, credentials: "same-origin", redirect: "manual", headers: { Accept: "application/json" } };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    return fetch(url, options);
  }

  // A refused request is answered by a redirect to the start page; one token refresh is
  // worth a try before telling the user to sign in again. A refresh token works only once,
  // so calls refused together share one refresh, and a call is tried again even when its
  // refresh was refused: another console page may just have renewed the cookies.
  let refreshing = null;
  function refreshOnce() {
    if (!refreshing) {
      refreshing = fetch("/refresh-token", { method: "POST", credentials: "same-origin", redirect: "manual" })
        .catch(() => null)
        .finally(() => {
          refreshing = null;
        });
    }
    return refreshing;
  }

  async function api(method, url, body) {
    let reply;
    try {
      reply = await send(method, url, body);
      if (reply.type === "opaqueredirect") {
        await refreshOnce();
        reply = await send(method, url, body);
      }
    } catch (e) {
      return { ok: false, status: 0, message: "The hub cannot be reached. Check that it is still running, then try again." };
    }
    if (reply.type === "opaqueredirect") return { ok: false, status: 302, signedOut: true, message: SIGNED_OUT };
    let data = null;
    try {
      data = await reply.json();
    } catch (e) {
      data = null;
    }
    if (reply.ok) return { ok: true, status: reply.status, data };
    return { ok: false, status: reply.status, data, message: messageOf(data, reply.status) };
  }

  function showNotice(element, kind, message) {
    if (!element) return;
    element.className = "notice " + kind;
    element.replaceChildren();
    if (Array.isArray(message)) {
      element.append(document.createTextNode(message.length > 1 ? "Please correct these fields:" : ""));
      const list = document.createElement("ul");
      for (const line of message) {
        const item = document.createElement("li");
        item.textContent = line;
        list.append(item);
      }
      element.append(list);
    } else {
      element.textContent = message;
    }
    if (kind === "error" && message === SIGNED_OUT) {
      element.append(" ");
      const link = document.createElement("a");
      link.href = "/";
      link.textContent = "Go to the start page";
      element.append(link);
    }
    element.hidden = false;
    element.setAttribute("role", kind === "error" ? "alert" : "status");
    const box = element.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) element.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }

  function hideNotice(element) {
    if (element) element.hidden = true;
  }

  // A message that survives one reload, for actions that reload the page on success.
  function flash(kind, text) {
    try {
      sessionStorage.setItem("quillet.flash", JSON.stringify({ kind, text }));
    } catch (e) { /* storage off: the reload still shows the new state */ }
  }

  function showFlash() {
    let saved = null;
    try {
      saved = JSON.parse(sessionStorage.getItem("quillet.flash") || "null");
      sessionStorage.removeItem("quillet.flash");
    } catch (e) {
      saved = null;
    }
    if (saved && saved.text) showNotice(document.getElementById("page-notice"), saved.kind || "success", saved.text);
  }

  // Resolves true when the user confirms; uses the layout's <dialog> when there is one.
  function confirmAction({ title, text, confirmLabel = "Confirm", danger = true }) {
    const dialog = document.getElementById("confirm-dialog");
    if (!dialog || typeof dialog.showModal !== "function") return Promise.resolve(window.confirm(title + "\n\n" + text));
    dialog.querySelector("[data-confirm-title]").textContent = title;
    dialog.querySelector("[data-confirm-text]").textContent = text;
    const ok = dialog.querySelector("[data-confirm-ok]");
    ok.textContent = confirmLabel;
    ok.className = danger ? "button danger solid" : "button";
    return new Promise((resolve) => {
      dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
      dialog.returnValue = "";
      dialog.showModal();
      dialog.querySelector("[data-confirm-cancel]").focus();
    });
  }

  function setBusy(button, busy, busyLabel) {
    if (!button) return;
    if (busy) {
      button.dataset.label = button.textContent;
      if (busyLabel) button.textContent = busyLabel;
      button.disabled = true;
      button.setAttribute("aria-busy", "true");
    } else {
      if (button.dataset.label) button.textContent = button.dataset.label;
      button.disabled = false;
      button.removeAttribute("aria-busy");
    }
  }

  // navigator.clipboard exists only on secure origins; the hub is plain HTTP on the LAN.
  async function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch (e) { /* fall through to the selection copy */ }
    }
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    let done = false;
    try {
      done = document.execCommand("copy");
    } catch (e) {
      done = false;
    }
    area.remove();
    return done;
  }

  function wireCopyButtons(root) {
    for (const button of root.querySelectorAll("[data-copy-target]")) {
      if (button.dataset.wired) continue;
      button.dataset.wired = "1";
      button.addEventListener("click", async () => {
        const target = document.getElementById(button.dataset.copyTarget);
        const text = target ? target.textContent.trim() : "";
        if (!text) return;
        const label = button.textContent;
        button.textContent = (await copyText(text)) ? "Copied" : "Select and copy";
        setTimeout(() => (button.textContent = label), 1600);
      });
    }
  }

  function wireConfirmLinks() {
    for (const link of document.querySelectorAll("a[data-confirm]")) {
      link.addEventListener("click", async (event) => {
        event.preventDefault();
        const yes = await confirmAction({
          title: link.dataset.confirmTitle || "Are you sure?",
          text: link.dataset.confirm,
          confirmLabel: link.dataset.confirmLabel || "Continue",
        });
        if (yes) window.location.href = link.href;
      });
    }
  }

  // Vendor web addresses arrive as bare host names; only http(s) targets become links.
  function wireWebsiteLinks() {
    for (const link of document.querySelectorAll("a[data-website]")) {
      const value = link.dataset.website.trim();
      if (!value) continue;
      const href = /^https?:\/\//i.test(value) ? value : "https://" + value;
      if (/^https?:\/\/[^\s"'<>]+$/i.test(href)) link.href = href;
    }
  }

  function wireMenu() {
    const button = document.getElementById("menu-button");
    const nav = document.getElementById("sidenav");
    if (!button || !nav) return;
    button.addEventListener("click", () => {
      const open = nav.classList.toggle("open");
      button.setAttribute("aria-expanded", String(open));
    });
  }

  document.addEventListener("DOMContentLoaded", () => {
    wireMenu();
    wireCopyButtons(document);
    wireConfirmLinks();
    wireWebsiteLinks();
    showFlash();
  });

  window.Console = { api, messageOf, showNotice, hideNotice, flash, confirmAction, setBusy, copyText, wireCopyButtons, SIGNED_OUT };
})();
