// Runs before the game's main(): the data directory on the browser's storage (IndexedDB), read
// back before the game starts, and saved after writes.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir('/data');
  let persistent = true;
  try {
    if (typeof indexedDB === 'undefined' || !indexedDB) throw new Error('no IndexedDB');
    FS.mount(IDBFS, {}, '/data');
  } catch (e) {
    persistent = false;
    Module.qfStorageProblem('the browser gives this page no storage (' + e.message + ')');
  }
  Module.qfPersistent = persistent;
  if (!persistent) return;
  addRunDependency('qf-data');
  FS.syncfs(true, function (err) {
    if (err) {
      // Refused (private mode, blocked site data): play on in memory.
      Module.qfPersistent = false;
      Module.qfStorageProblem('the browser refused its storage (' + (err.message || err) + ')');
    }
    removeRunDependency('qf-data');
  });
});

(function () {
  let saving = false, again = false;
  Module.qfSaveData = function () {
    if (!Module.qfPersistent) return;
    if (saving) { again = true; return; }
    saving = true;
    FS.syncfs(false, function (err) {
      saving = false;
      Module.qfSaves = (Module.qfSaves || 0) + 1;
      if (err) {
        Module.qfStorageProblem('saving to the browser\'s storage failed (' + (err.message || err) + ')');
      }
      if (again) { again = false; Module.qfSaveData(); }
    });
  };
  // Nothing waiting to be copied (the game marks writes; the copy starts on the frame after).
  Module.qfSaveIdle = function () { return !saving && !again; };
})();
