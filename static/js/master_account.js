// Master account form: saves the three texts as JSON and shows what the hub stored.
(function () {
  "use strict";

  document.addEventListener("DOMContentLoaded", () => {
    const form = document.getElementById("master-form");
    const notice = document.getElementById("form-notice");
    const button = document.getElementById("save-button");
    const password = form.elements.password;
    const show = document.getElementById("show-password");

    show.addEventListener("click", () => {
      const hidden = password.type === "password";
      password.type = hidden ? "text" : "password";
      show.textContent = hidden ? "Hide" : "Show";
    });

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = {
        name: form.elements.name.value.trim(),
        account_number: form.elements.account_number.value.trim(),
        password: password.value,
      };
      const problems = [];
      if (!values.name) problems.push("Enter a name for the master account.");
      if (!/^\d+$/.test(values.account_number)) problems.push("The account number must contain only digits.");
      if (problems.length) return Console.showNotice(notice, "error", problems.length > 1 ? problems : problems[0]);
      Console.setBusy(button, true, "Saving…");
      const reply = await Console.api("POST", "/master-account/add", values);
      Console.setBusy(button, false);
      if (!reply.ok) return Console.showNotice(notice, "error", reply.message);
      Console.hideNotice(document.getElementById("no-master-notice"));
      const stored = (reply.data && reply.data.data) || {};
      if (stored.account_number !== undefined) form.elements.account_number.value = stored.account_number;
      if (stored.name !== undefined) form.elements.name.value = stored.name;
      const message = (reply.data && reply.data.message) || "Master account saved successfully";
      const detail = stored.account_number !== undefined ? " Stored: " + stored.name + ", account number " + stored.account_number + "." : "";
      Console.showNotice(notice, "success", message + "." + detail);
    });
  });
})();
