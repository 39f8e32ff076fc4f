// Entry page: posts the six-digit code as JSON and follows the reply's redirect_url.
(function () {
  "use strict";

  document.addEventListener("DOMContentLoaded", () => {
    const form = document.getElementById("login-form");
    const input = document.getElementById("totp");
    const button = document.getElementById("login-button");
    const notice = document.getElementById("login-notice");

    input.addEventListener("input", () => {
      const digits = input.value.replace(/\D/g, "").slice(0, 6);
      if (digits !== input.value) input.value = digits;
      input.removeAttribute("aria-invalid");
    });

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const code = input.value.trim();
      if (!/^\d{6}$/.test(code)) {
        input.setAttribute("aria-invalid", "true");
        Console.showNotice(notice, "error", "Enter the six digits shown in your authenticator app.");
        input.focus();
        return;
      }
      Console.setBusy(button, true, "Checking…");
      let reply;
      let data = null;
      try {
        reply = await fetch("/login", {
          method: "POST",
          credentials: "same-origin",
          headers: { "Content-Type": "application/json", Accept: "application/json" },
          body: JSON.stringify({ totp: code }),
        });
        data = await reply.json().catch(() => null);
      } catch (e) {
        Console.setBusy(button, false);
        Console.showNotice(notice, "error", "The hub cannot be reached. Check that it is still running, then try again.");
        return;
      }
      if (reply.ok && data && data.redirect_url) {
        Console.showNotice(notice, "success", "Signed in. Opening the dashboard…");
        window.location.assign(data.redirect_url);
        return;
      }
      Console.setBusy(button, false);
      let message = Console.messageOf(data, reply.status);
      if (reply.status === 400) message = (data && data.message) || "Wrong OTP.";
      if (reply.status === 400) message += " Check that the code is current and try again.";
      Console.showNotice(notice, "error", message);
      input.setAttribute("aria-invalid", "true");
      input.select();
    });
  });
})();
