// A small consumer of the declarations; compiled with --noEmit by the suite.
import * as hello from 'hello-addon';
import { getAllAppList, getMultiAppInfo, startApp } from 'hello-addon/promises';

hello.initLogger((file: string, level: hello.LogLevel, text: string) => {
  console.log(file, level, text);
});

const ack: string = hello.runInstallAsyncWorker(
  (error, result) => {
    const nothing: null = error;
    if (result.Result === 'Success') {
      const paths: string[] = [result.DisplayVersion, result.AppExecutePath, result.AppUninstallPath];
      console.log(nothing, paths);
    } else {
      const reason: string = result.ErrMsg;
      console.log(reason, result.DisplayName);
    }
  },
  'C:\\setup.exe',
  'Tool',
  '',
);

hello.runUninstallAsyncWorker((_error, result) => console.log(result.Result, result.ErrMsg), 'Tool', '');

const mib: number = hello.getDiskCapacity('C:');
const ids: string[] = [hello.getDeviceId(), hello.getProductName(), hello.getAppVersion('Tool', '')];
const apps: hello.AppListItem[] = hello.getAllAppList();
const entries: hello.AppsFolderItem[] = hello.getAppsFolderInfo();
const info = hello.getMultiAppInfo({ Tool: '', Other: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\x' });
if (info.Tool.Result === 'Success') console.log(info.Tool.AppExecutePath);
const started: boolean = hello.startApp('Tool');
const maybe: boolean | null = hello.startApp(42);
const blurred: boolean = hello.setComposition(Buffer.alloc(8), 4, 0x80ffffff);
const handle = new Uint8Array(8);
const asBytes: hello.WindowHandleBytes[] = [handle, new Uint16Array(handle.buffer), new Float64Array(1)];
hello.setComposition(asBytes[1]);
// @ts-expect-error the window handle is a Buffer or Uint8Array
hello.setComposition("handle");
// @ts-expect-error a DataView throws at run time
hello.setComposition(new DataView(handle.buffer));

async function flows(): Promise<void> {
  const installed: hello.InstallResult = await hello.installApp('C:\\setup.exe', 'Tool');
  const removed: hello.UninstallResult = await hello.uninstallApp('Tool', '');
  console.log(installed.Result, removed.Result);
}

// The promise forms, from the namespace and from hello-addon/promises.
async function promised(): Promise<void> {
  const list: hello.AppListItem[] = await getAllAppList();
  const same: hello.AppListItem[] = await hello.promises.getAllAppList();
  const found = await getMultiAppInfo({ Tool: '' });
  if (found.Tool.Result === 'Success') console.log(found.Tool.DisplayVersion);
  const texts: string[] = await Promise.all([
    hello.promises.getAppVersion('Tool', ''),
    hello.promises.getDeviceId(),
    hello.promises.getProductName(),
  ]);
  const free: number = await hello.promises.getDiskCapacity('C:');
  const folder: hello.AppsFolderItem[] = await hello.promises.getAppsFolderInfo();
  const made: boolean = await startApp('Tool');
  const none: boolean | null = await hello.promises.startApp(7);
  const installed: hello.InstallResult = await hello.promises.installApp('C:\\setup.exe', 'Tool');
  const removed: hello.UninstallResult = await hello.promises.uninstallApp('Tool');
  console.log(list, same, texts, free, folder, made, none, installed, removed);
  // @ts-expect-error the disk path is a string
  await hello.promises.getDiskCapacity(5);
  // @ts-expect-error a promise, not the list
  const notAList: hello.AppListItem[] = hello.promises.getAllAppList();
  console.log(notAList);
}

console.log(ack, mib, ids, apps, entries, started, maybe, blurred, flows, promised);

// @ts-expect-error the install path is a string
hello.getDiskCapacity(5);
// @ts-expect-error a Fail result has no version
console.log((hello.getMultiAppInfo({ A: '' }).A as { Result: 'Fail' }).DisplayVersion);

// The live inventory.
async function watched(): Promise<void> {
  const watcher: hello.AppWatcher = hello.watchApps({ debounce: 50, persistent: false });
  hello.watchApps();
  await watcher.ready;
  const now: hello.AppListItem[] = watcher.apps();
  watcher.on('change', ({ added, removed, updated }: hello.AppsChange) => {
    const names: string[] = [...added, ...removed].map((a) => a.DisplayName);
    const before: string[] = updated.map((u) => u.PreviousVersion);
    console.log(names, before);
  });
  watcher.on('error', (error) => console.log(error.location, error.errno, error.code));
  watcher.close();
  console.log(now);
  // @ts-expect-error debounce is a number of milliseconds
  hello.watchApps({ debounce: '100' });
  // @ts-expect-error there is no such event
  watcher.on('changed', () => {});
}
console.log(watched);
// The module file an app names, and the error when none is found.
const given: string | undefined = process.env.HELLO_ADDON_PATH;
function tried(error: unknown): string[] {
  const notFound = error as hello.AddonNotFoundError;
  return notFound.code === 'HELLO_ADDON_NOT_FOUND' ? notFound.tried : [String(given)];
}
console.log(tried(new Error('x')));
// The entries a store's Installed page shows.
const shown: hello.AppEntry[] = hello.listApps();
const all: hello.AppEntry[] = hello.listApps({ hidden: true });
const sizes: (number | null)[] = shown.map((e) => e.estimatedSizeKiB);
const where: ('HKCU' | 'HKLM' | 'HKLM32')[] = all.map((e) => e.location);
async function listedLater(): Promise<string[]> {
  const later: hello.AppEntry[] = await hello.promises.listApps({ hidden: false });
  return later.map((e) => `${e.id} ${e.publisher} ${e.hidden}`);
}
// @ts-expect-error hidden is a boolean
hello.listApps({ hidden: 'yes' });
console.log(sizes, where, listedLater);
// A store's install, update and removal with outcomes.
async function store(): Promise<void> {
  const outcome: hello.InstallOutcome = await hello.runInstaller('C:\\setup.exe', {
    expect: { name: 'Tool' },
    registration: 30000,
  });
  if (outcome.status === 'installed' || outcome.status === 'updated') {
    const id: string | undefined = outcome.app?.id;
    const code: string | undefined = outcome.app?.productCode;
    const where: string | undefined = outcome.app?.installLocation;
    const listed: hello.AppEntry[] = outcome.changes.added;
    const before: hello.AppEntry | null = outcome.previous;
    console.log(id, code, where, before, outcome.rebootRequired, listed.length);
  }
  const msi = await hello.promises.runInstaller('C:\\tool.msi', { type: 'msi', args: ['ALLUSERS=1'], log: 'C:\\tool.log' });
  const removed: hello.UninstallOutcome = await hello.runUninstaller(msi.app ?? 'Tool', { removal: 5000 });
  const exit: number | null = removed.exitCode;
  console.log(removed.status === 'removed', exit);
  // @ts-expect-error expect names the entry one way
  hello.runInstaller('C:\\setup.exe', { expect: { version: '1' } });
  // @ts-expect-error a type runInstaller knows
  hello.runInstaller('C:\\setup.exe', { type: 'msix' });
}
console.log(store);
