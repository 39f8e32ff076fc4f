// Add-account form: checks the fields, posts them as JSON and returns to the account list.
(function () {
  "use strict";

  function isoDate(date) {
    const pad = (n) => String(n).padStart(2, "0");
    return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate());
  }

  function addMonths(iso, months) {
    const [y, m, d] = iso.split("-").map(Number);
    const date = new Date(y, m - 1 + months, d);
    if (date.getDate() !== d) date.setDate(0);  // 31 Jan + 1 month: last day of February
    return isoDate(date);
  }

  function problems(values) {
    const list = [];
    if (!values.name) list.push("Enter the account holder's name.");
    if (!/^\d+$/.test(values.account_number)) list.push("The account number must contain only digits.");
    else if (/^0+$/.test(values.account_number)) list.push("The account number cannot be zero.");
    if (!values.start_date) list.push("Choose the start date.");
    if (!values.end_date) list.push("Choose the end date.");
    if (values.start_date && values.end_date && values.end_date < values.start_date)
      list.push("The end date must not be before the start date.");
    return list;
  }

  document.addEventListener("DOMContentLoaded", () => {
    const form = document.getElementById("add-form");
    const notice = document.getElementById("form-notice");
    const button = document.getElementById("add-button");
    const start = form.elements.start_date;
    const end = form.elements.end_date;
    if (!start.value) start.value = isoDate(new Date());

    for (const shortcut of form.querySelectorAll("[data-months]")) {
      shortcut.addEventListener("click", () => {
        end.value = addMonths(start.value || isoDate(new Date()), Number(shortcut.dataset.months));
      });
    }

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = {
        name: form.elements.name.value.trim(),
        account_number: form.elements.account_number.value.trim(),
        start_date: start.value,
        end_date: end.value,
      };
      const found = problems(values);
      if (found.length) return Console.showNotice(notice, "error", found.length > 1 ? found : found[0]);
      Console.setBusy(button, true, "Adding…");
      const reply = await Console.api("POST", "/accounts/add", values);
      Console.setBusy(button, false);
      if (!reply.ok) return Console.showNotice(notice, "error", reply.message);
      Console.flash("success", "Added " + values.name + " (" + values.account_number + "). It copies from " + values.start_date + " to " + values.end_date + ".");
      window.location.assign("/accounts");
    });
  });
})();
