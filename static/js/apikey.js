// Hub address page: reads both addresses from the hub and shows them with copy buttons.
(function () {
  "use strict";

  document.addEventListener("DOMContentLoaded", async () => {
    const notice = document.getElementById("address-notice");
    const reply = await Console.api("GET", "/apikey/data");
    if (!reply.ok) return Console.showNotice(notice, "error", "The addresses could not be loaded: " + reply.message);
    const data = reply.data || {};
    document.getElementById("api-key").textContent = data.api_key || "";
    document.getElementById("api-key2").textContent = data.api_key2 || "";
    Console.hideNotice(notice);
    document.getElementById("addresses").hidden = false;
  });
})();
