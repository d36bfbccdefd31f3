// An ES module consumer: named imports, resolved through the package's
// "exports" map as Node.js resolves them.
import { getAllAppList, installApp, type InstallResult } from 'hello-addon';
import hello from 'hello-addon';

const apps: { DisplayName: string }[] = getAllAppList();
const pending: Promise<InstallResult> = installApp('C:\\setup.exe', 'Tool');
const same: typeof getAllAppList = hello.getAllAppList;
console.log(apps, pending, same);

// @ts-expect-error the package has no such export
import { noSuchExport } from 'hello-addon';
console.log(noSuchExport);
