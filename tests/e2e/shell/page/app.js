window.__externalScriptRan = true;
