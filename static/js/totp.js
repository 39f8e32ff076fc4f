// After a renewal the address is /change_totp, and reloading it would renew again:
// show /create_totp in the address bar instead.
(function () {
  "use strict";
  if (window.location.pathname === "/change_totp" && window.history && history.replaceState) {
    history.replaceState(null, "", "/create_totp");
  }
})();
