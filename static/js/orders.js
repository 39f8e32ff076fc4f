// Open trades page: reloads the table region from the page itself every few seconds,
// replacing it only when it changed, so the view stays still while nothing happens.
(function () {
  "use strict";

  const INTERVAL_MS = 3000;

  function clock() {
    return new Date().toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  }

  document.addEventListener("DOMContentLoaded", () => {
    const region = document.getElementById("orders-region");
    const state = document.getElementById("live-state");
    if (!region || !window.DOMParser) return;
    let timer = null;
    let busy = false;

    async function refresh() {
      clearTimeout(timer);
      timer = null;
      if (busy) return;
      busy = true;
      try {
        const reply = await fetch(window.location.pathname, { credentials: "same-origin", redirect: "manual", cache: "no-store" });
        if (reply.type === "opaqueredirect") {
          state.classList.add("stale");
          Console.showNotice(document.getElementById("page-notice"), "error", Console.SIGNED_OUT);
          busy = false;
          return;  // no point asking again until the user signs in
        }
        if (!reply.ok) throw new Error("HTTP " + reply.status);
        const page = new DOMParser().parseFromString(await reply.text(), "text/html");
        const fresh = page.getElementById("orders-region");
        if (fresh && fresh.innerHTML !== region.innerHTML) region.innerHTML = fresh.innerHTML;
        state.classList.remove("stale");
        state.textContent = "Live · updated " + clock();
      } catch (e) {
        state.classList.add("stale");
        state.textContent = "Connection lost · retrying";
      }
      busy = false;
      schedule();
    }

    function schedule() {
      if (!timer && !document.hidden) timer = setTimeout(refresh, INTERVAL_MS);
    }

    document.addEventListener("visibilitychange", () => {
      if (document.hidden) {
        clearTimeout(timer);
        timer = null;
      } else {
        refresh();
      }
    });
    state.textContent = "Live · updated " + clock();
    schedule();
  });
})();
