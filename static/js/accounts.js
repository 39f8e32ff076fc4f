// Accounts page: switches, edit dialog and deletions, each through the account endpoints.
(function () {
  "use strict";

  const notice = () => document.getElementById("page-notice");

  // Today's date as the hub counts validity days.
  function todayInIndia() {
    try {
      return new Intl.DateTimeFormat("en-CA", { timeZone: "Asia/Kolkata" }).format(new Date());
    } catch (e) {
      return new Date().toISOString().slice(0, 10);
    }
  }

  // A failed reply, prefixed with what was being done unless it is a list or a sign-out.
  function showFailure(doing, reply) {
    const message = reply.signedOut || Array.isArray(reply.message) ? reply.message : doing + ": " + reply.message;
    Console.showNotice(notice(), "error", message);
  }

  function describe(row) {
    return row.dataset.name + " (" + row.dataset.account + ")";
  }

  function markValidity(row, today) {
    const pill = row.querySelector(".validity");
    if (!pill) return;
    const start = row.dataset.start;
    const end = row.dataset.end;
    let text = "";
    if (end && end < today) text = "ended";
    else if (start && start > today) text = "starts later";
    pill.textContent = text;
    pill.hidden = !text;
  }

  function updateSummary(rows) {
    const summary = document.getElementById("accounts-summary");
    if (!summary) return;
    const on = rows.filter((row) => row.querySelector(".account-switch").checked).length;
    summary.textContent = rows.length + (rows.length === 1 ? " account" : " accounts") + " · " + on + " switched on";
  }

  async function toggleOne(row, input, rows) {
    const wanted = input.checked;
    input.disabled = true;
    const reply = await Console.api("POST", "/toggle-account/" + encodeURIComponent(row.dataset.id), { toggleState: wanted });
    input.disabled = false;
    if (!reply.ok) {
      input.checked = !wanted;
      showFailure("Could not switch copying for " + describe(row), reply);
      return;
    }
    row.querySelector(".state").textContent = wanted ? "On" : "Off";
    Console.showNotice(notice(), "success", "Copying switched " + (wanted ? "on" : "off") + " for " + describe(row) + ".");
    updateSummary(rows);
  }

  async function switchAll(on, count) {
    const yes = await Console.confirmAction({
      title: on ? "Switch all accounts on?" : "Switch all accounts off?",
      text: on
        ? "All " + count + " accounts will copy the master's trades again (each still only within its dates)."
        : "None of the " + count + " accounts will copy new trades until you switch them on again.",
      confirmLabel: on ? "Switch all on" : "Switch all off",
      danger: !on,
    });
    if (!yes) return;
    const reply = await Console.api("POST", "/toggle-all-accounts", { toggleState: on });
    if (!reply.ok) return showFailure("Could not switch all accounts " + (on ? "on" : "off"), reply);
    Console.flash("success", on ? "All accounts are switched on." : "All accounts are switched off.");
    window.location.reload();
  }

  async function deleteOne(row) {
    const yes = await Console.confirmAction({
      title: "Delete this account?",
      text: describe(row) + " will be removed and stops copying trades. This cannot be undone.",
      confirmLabel: "Delete account",
    });
    if (!yes) return;
    const reply = await Console.api("DELETE", "/accounts/" + encodeURIComponent(row.dataset.id));
    if (!reply.ok) return showFailure("Could not delete " + describe(row), reply);
    Console.flash("success", "Deleted " + describe(row) + ".");
    window.location.reload();
  }

  async function deleteAll(count) {
    const yes = await Console.confirmAction({
      title: "Delete all " + count + " accounts?",
      text: "Every slave account will be removed and no account will copy trades any more. This cannot be undone.",
      confirmLabel: "Delete all accounts",
    });
    if (!yes) return;
    const reply = await Console.api("DELETE", "/accounts/delete-all");
    if (!reply.ok) return showFailure("Could not delete the accounts", reply);
    Console.flash("success", "All slave accounts were deleted.");
    window.location.reload();
  }

  function editProblems(values) {
    const problems = [];
    if (!values.name) problems.push("Enter the account holder's name.");
    if (!/^\d+$/.test(values.account_number)) problems.push("The account number must contain only digits.");
    if (!values.start_date || !values.end_date) problems.push("Choose both a start date and an end date.");
    else if (values.end_date < values.start_date) problems.push("The end date must not be before the start date.");
    return problems;
  }

  function wireEditDialog() {
    const dialog = document.getElementById("edit-dialog");
    const form = document.getElementById("edit-form");
    const dialogNotice = document.getElementById("edit-notice");
    const save = document.getElementById("edit-save");
    let current = null;

    document.getElementById("edit-cancel").addEventListener("click", () => dialog.close());

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const values = {
        id: Number(current.dataset.id),
        name: form.elements.name.value.trim(),
        account_number: form.elements.account_number.value.trim(),
        start_date: form.elements.start_date.value,
        end_date: form.elements.end_date.value,
        enabled: form.elements.enabled.checked,
      };
      const problems = editProblems(values);
      if (problems.length) return Console.showNotice(dialogNotice, "error", problems.length > 1 ? problems : problems[0]);
      Console.setBusy(save, true, "Saving…");
      const reply = await Console.api("POST", "/accounts/update/" + encodeURIComponent(current.dataset.id), values);
      Console.setBusy(save, false);
      if (!reply.ok) return Console.showNotice(dialogNotice, "error", reply.message);
      Console.flash("success", "Saved the changes to " + values.name + " (" + values.account_number + ").");
      window.location.reload();
    });

    return (row) => {
      current = row;
      Console.hideNotice(dialogNotice);
      form.elements.name.value = row.dataset.name;
      form.elements.account_number.value = row.dataset.account;
      form.elements.start_date.value = row.dataset.start;
      form.elements.end_date.value = row.dataset.end;
      form.elements.enabled.checked = row.querySelector(".account-switch").checked;
      dialog.showModal();
      form.elements.name.focus();
    };
  }

  document.addEventListener("DOMContentLoaded", () => {
    const table = document.getElementById("accounts-table");
    if (!table) return;
    const rows = Array.from(table.tBodies[0].rows);
    const openEditor = wireEditDialog();
    const today = todayInIndia();

    for (const row of rows) {
      markValidity(row, today);
      const input = row.querySelector(".account-switch");
      input.addEventListener("change", () => toggleOne(row, input, rows));
      row.querySelector("[data-edit]").addEventListener("click", () => openEditor(row));
      row.querySelector("[data-delete]").addEventListener("click", () => deleteOne(row));
    }
    for (const button of document.querySelectorAll("[data-switch-all]")) {
      button.addEventListener("click", () => switchAll(button.dataset.switchAll === "true", rows.length));
    }
    document.getElementById("delete-all").addEventListener("click", () => deleteAll(rows.length));
    updateSummary(rows);
  });
})();
