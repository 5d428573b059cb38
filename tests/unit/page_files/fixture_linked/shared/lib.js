window.sharedLib = 1;
