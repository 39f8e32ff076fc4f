// Log page: filters the rows by the typed text, level or message.
(function () {
  "use strict";

  document.addEventListener("DOMContentLoaded", () => {
    const filter = document.getElementById("log-filter");
    const table = document.getElementById("log-table");
    const none = document.getElementById("log-no-match");
    if (!filter || !table) return;
    const rows = Array.from(table.tBodies[0].rows);
    filter.addEventListener("input", () => {
      const needle = filter.value.trim().toLowerCase();
      let shown = 0;
      for (const row of rows) {
        const match = !needle || row.textContent.toLowerCase().includes(needle);
        row.hidden = !match;
        if (match) shown += 1;
      }
      none.hidden = shown > 0;
    });
  });
})();
