// An ES module consumer: named imports, resolved through the package's
// "exports" map as Node.js resolves them.
import { getAllAppList, installApp, type InstallResult } from 'hello-addon';
import hello from 'hello-addon';
import { promises } from 'hello-addon';
import { getAppVersion } from 'hello-addon/promises';
import { watchApps, type AppWatcher } from 'hello-addon';

const apps: { DisplayName: string }[] = getAllAppList();
const pending: Promise<InstallResult> = installApp('C:\\setup.exe', 'Tool');
const same: typeof getAllAppList = hello.getAllAppList;
const later: Promise<{ DisplayName: string }[]> = promises.getAllAppList();
const version: Promise<string> = getAppVersion('Tool', '');
const watcher: AppWatcher = watchApps({ persistent: false });
console.log(apps, pending, same, later, version, watcher.apps());

// @ts-expect-error the package has no such export
import { noSuchExport } from 'hello-addon';
console.log(noSuchExport);
