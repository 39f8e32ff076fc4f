// Log page: sets each entry's time apart, and shows the rows of one level, or those holding
// the typed text, or both.
(function () {
  "use strict";

  const levelOf = (row) => row.querySelector("[data-level]").dataset.level.trim().toUpperCase();

  // The levels the log holds, most serious first, then any others in the order met.
  function levelsIn(rows) {
    const known = ["ERROR", "WARNING", "INFO"];
    const found = new Set(rows.map(levelOf));
    return known.filter((l) => found.has(l)).concat([...found].filter((l) => !known.includes(l)));
  }

  document.addEventListener("DOMContentLoaded", () => {
    const filter = document.getElementById("log-filter");
    const level = document.getElementById("log-level");
    const table = document.getElementById("log-table");
    const none = document.getElementById("log-no-match");
    if (!filter || !level || !table) return;
    const rows = Array.from(table.tBodies[0].rows);
    // The hub starts each message with its time: shown apart, so the eye finds the text.
    for (const cell of table.querySelectorAll(".log-message")) {
      const time = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /.exec(cell.textContent);
      if (!time) continue;
      const stamp = document.createElement("span");
      stamp.className = "log-time";
      stamp.textContent = time[0];
      const text = document.createElement("span");  // one piece, however the row is laid out
      text.append(stamp, cell.textContent.slice(time[0].length));
      cell.replaceChildren(text);
    }
    for (const name of levelsIn(rows)) {
      const count = rows.filter((row) => levelOf(row) === name).length;
      level.append(new Option(name.charAt(0) + name.slice(1).toLowerCase() + " (" + count + ")", name));
    }
    const apply = () => {
      const needle = filter.value.trim().toLowerCase();
      let shown = 0;
      for (const row of rows) {
        const match = (!level.value || levelOf(row) === level.value) && (!needle || row.textContent.toLowerCase().includes(needle));
        row.hidden = !match;
        if (match) shown += 1;
      }
      none.hidden = shown > 0;
    };
    filter.addEventListener("input", apply);
    level.addEventListener("change", apply);
  });
})();
