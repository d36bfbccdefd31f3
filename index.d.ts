// Declarations of hello-addon: the twelve native functions, the two
// promise forms of index.js, watchApps (the live inventory) and the
// `promises` namespace (promises.d.ts).


/** Level of a log record: 3 for information, 5 for errors. */
export type LogLevel = 3 | 5;

/**
 * Receives every log record: the source file that wrote it, its level, and
 * "main " or "thread " + operation + ":" + line + " " + message.
 */
export type LogCallback = (file: string, level: LogLevel, text: string) => void;

/** An install whose application was found in the registry afterwards. */
export interface InstallSuccess {
  Result: 'Success';
  ErrMsg: 'NULL';
  DisplayName: string;
  DisplayVersion: string;
  /** The "DisplayIcon" value of the application's Uninstall key. */
  AppExecutePath: string;
  /** The "UninstallString" value of the application's Uninstall key. */
  AppUninstallPath: string;
}

/** An install that failed; ErrMsg tells why. */
export interface InstallFailure {
  Result: 'Fail';
  ErrMsg:
    | 'Install path is empty!'
    | 'Install path is not exist!'
    | 'DisplayName is empty!'
    | 'Cannot find the app from registry!';
  DisplayName: string;
}

export type InstallResult = InstallSuccess | InstallFailure;

/** The outcome of an uninstall: "Cancel" when the uninstaller did not start. */
export interface UninstallResult {
  Result: 'Success' | 'Fail' | 'Cancel';
  /** "NULL" on success. */
  ErrMsg:
    | 'NULL'
    | 'DisplayName is empty!'
    | 'Get uninstall path is empty!'
    | 'Uninstall path is not exist!'
    | 'Start uninstall process fail!'
    | 'The app is still in registry!';
  DisplayName: string;
}

export type InstallCallback = (error: null, result: InstallResult) => void;
export type UninstallCallback = (error: null, result: UninstallResult) => void;

/** One application of getAllAppList. */
export interface AppListItem {
  DisplayName: string;
  DisplayVersion: string;
}

/** One entry of the shell's Apps folder. */
export interface AppsFolderItem {
  DisplayName: string;
  ParsingName: string;
}

/** The facts of one application asked for in getMultiAppInfo. */
export type AppInfo =
  | {
      Result: 'Success';
      DisplayName: string;
      DisplayVersion: string;
      AppExecutePath: string;
      AppUninstallPath: string;
    }
  | { Result: 'Fail' };

/**
 * Queues an install: runs the installer elevated, waits for it, then looks
 * the application up by its display name (regPath, "ROOT\\path", is tried
 * first). Returns at once; the outcome arrives once at callback.
 */
export function runInstallAsyncWorker(
  callback: InstallCallback,
  installPath: string,
  appName: string,
  regPath: string,
): string;

/**
 * Queues an uninstall: runs the application's registered uninstall command
 * elevated and waits until its key is gone, for at most ten minutes, then
 * looks the application up again. The outcome arrives once at callback.
 */
export function runUninstallAsyncWorker(
  callback: UninstallCallback,
  appName: string,
  regPath: string,
): string;

/** Free space on the drive of the path's first letter, in whole MiB; -1 on failure. */
export function getDiskCapacity(diskPath: string): number;

/** The machine id; empty when it cannot be read. */
export function getDeviceId(): string;

/** The application's "DisplayVersion"; empty when not found or none. */
export function getAppVersion(appName: string, regPath: string): string;

/**
 * Looks up several applications at once: the query's property names are
 * display names, their values registry path hints (strings, may be empty).
 */
export function getMultiAppInfo<Q extends Record<string, string>>(
  query: Q,
): { [K in keyof Q]: AppInfo };

/** Every application of the Uninstall keys, current user first. */
export function getAllAppList(): AppListItem[];

/** The entries of the shell's Apps folder, in its order. */
export function getAppsFolderInfo(): AppsFolderItem[];

/** The computer's product name; empty when it cannot be read. */
export function getProductName(): string;

/**
 * Starts an installed application through the Apps folder or its registered
 * executable. Null when appName is missing or not a string.
 */
export function startApp(appName: string): boolean;
export function startApp(appName?: unknown): boolean | null;

/** Makes callback the destination of every later log record. */
export function initLogger(callback: LogCallback): null;

/**
 * Bytes holding a native window handle: a Buffer (as getNativeWindowHandle()
 * gives), a Uint8Array or any other typed array. A DataView is not one (it
 * has no BYTES_PER_ELEMENT) and throws at run time.
 */
export type WindowHandleBytes = ArrayBufferView & { readonly BYTES_PER_ELEMENT: number };

/**
 * Gives a window an accent backdrop. windowHandle holds the native window
 * handle in its first 8 bytes. True only when the window-composition call was
 * made and succeeded.
 */
export function setComposition(
  windowHandle: WindowHandleBytes,
  accentState?: number,
  gradientColor?: number,
): boolean;

/** runInstallAsyncWorker as a promise of its own result. */
export function installApp(
  installPath: string,
  appName: string,
  regPath?: string,
): Promise<InstallResult>;

/** runUninstallAsyncWorker as a promise of its own result. */
export function uninstallApp(appName: string, regPath?: string): Promise<UninstallResult>;

/**
 * One Uninstall subkey as Programs and Features lists it (listApps). Text
 * values are "" when missing or not text; REG_EXPAND_SZ values come expanded.
 */
export interface AppEntry {
  /** 'HKCU\\<key>', 'HKLM\\<key>' or 'HKLM32\\<key>' (the 32-bit view); stable while the key exists. */
  id: string;
  location: 'HKCU' | 'HKLM' | 'HKLM32';
  keyName: string;
  scope: 'machine' | 'user';
  /** "DisplayName", trimmed; never empty. */
  name: string;
  /** "DisplayVersion", else "VersionMajor"."VersionMinor", else "Version" as a.b.c; "" when none. */
  version: string;
  publisher: string;
  installLocation: string;
  installDate: string;
  /** "DisplayIcon". */
  icon: string;
  uninstallString: string;
  quietUninstallString: string;
  modifyPath: string;
  helpLink: string;
  urlInfoAbout: string;
  /** "EstimatedSize" (a DWORD, or text holding a number), else null. */
  estimatedSizeKiB: number | null;
  /** "WindowsInstaller" is 1. */
  windowsInstaller: boolean;
  /** The key name when windowsInstaller and the key name is a {GUID}, else "". */
  productCode: string;
  systemComponent: boolean;
  noRemove: boolean;
  noModify: boolean;
  parentKeyName: string;
  releaseType: string;
  /**
   * Hidden as Programs and Features hides it: a system component, an update
   * (a parentKeyName, or a releaseType of "Update", "Hotfix", "Security
   * Update", "Update Rollup" or "Service Pack"), or no uninstallString.
   */
  hidden: boolean;
}

/** Options of listApps. */
export interface ListAppsOptions {
  /** Whether the hidden entries are listed too (default false). */
  hidden?: boolean;
}

/**
 * The entries of the three Uninstall locations, in the order getAllAppList
 * lists their keys; the hidden ones only with { hidden: true }. Throws a
 * TypeError for bad options.
 */
export function listApps(options?: ListAppsOptions): AppEntry[];

/** Options of watchApps. */
export interface WatchAppsOptions {
  /**
   * Milliseconds over which changes are gathered into one 'change' event,
   * counted from the first of them (default 100; 0 to 2147483647).
   */
  debounce?: number;
  /** Whether an open watcher keeps the process alive, as in fs.watch (default true). */
  persistent?: boolean;
}

/** An application whose "DisplayVersion" changed; its name stayed. */
export interface UpdatedApp extends AppListItem {
  PreviousVersion: string;
}

/** What changed since the previous event (or since `ready`). */
export interface AppsChange {
  added: AppListItem[];
  removed: AppListItem[];
  updated: UpdatedApp[];
}

/** An Uninstall location that cannot be watched or read; the others are still watched. */
export interface WatchLocationError extends Error {
  code: 'ERR_HELLO_WATCH_LOCATION';
  /** "HKEY_...\...\Uninstall". */
  location: string;
  /** The Windows error code. */
  errno: number;
}

/**
 * The live inventory that watchApps returns: an EventEmitter (declared here
 * without the Node.js types) of 'change' and 'error'.
 */
export interface AppWatcher {
  /** Resolves once the first snapshot is taken; rejects if the watcher is closed first. */
  readonly ready: Promise<void>;
  /**
   * The snapshot: what getAllAppList() would give (entries, shape and order),
   * as of the last 'change' event; reads no registry. Throws before `ready`.
   */
  apps(): AppListItem[];
  /** Stops watching; idempotent. No event comes after it. */
  close(): void;
  on(event: 'change', listener: (change: AppsChange) => void): this;
  on(event: 'error', listener: (error: WatchLocationError) => void): this;
  once(event: 'change', listener: (change: AppsChange) => void): this;
  once(event: 'error', listener: (error: WatchLocationError) => void): this;
  off(event: 'change', listener: (change: AppsChange) => void): this;
  off(event: 'error', listener: (error: WatchLocationError) => void): this;
  addListener(event: 'change', listener: (change: AppsChange) => void): this;
  addListener(event: 'error', listener: (error: WatchLocationError) => void): this;
  removeListener(event: 'change', listener: (change: AppsChange) => void): this;
  removeListener(event: 'error', listener: (error: WatchLocationError) => void): this;
  removeAllListeners(event?: 'change' | 'error'): this;
  listenerCount(event: 'change' | 'error'): number;
}

/**
 * Watches the three Uninstall locations and tells when applications are
 * added, removed or get another version, whoever changed them. Throws a
 * TypeError or RangeError for bad options.
 */
export function watchApps(options?: WatchAppsOptions): AppWatcher;

/** Promise forms of every query and action, also hello-addon/promises. */
export * as promises from './promises';

/**
 * What require('hello-addon') throws when no module file fits this
 * platform: the first line says what to do (which platform package to
 * reinstall), the lines after it name every path tried and why each would not
 * do. HELLO_ADDON_UNSUPPORTED: a target without modules, in one line;
 * HELLO_ADDON_WRONG_MODULE: the path setting names a wrong file, in one line.
 */
export interface AddonNotFoundError extends Error {
  code: 'HELLO_ADDON_NOT_FOUND' | 'HELLO_ADDON_UNSUPPORTED' | 'HELLO_ADDON_WRONG_MODULE';
  /** The paths tried, in order. */
  tried: string[];
}

declare global {
  namespace NodeJS {
    interface ProcessEnv {
      /**
       * Where hello-addon's modules are, for packagers that move them: the
       * folder holding both, or the main module's file (the companion beside
       * it); nothing else is tried. Read once, when the package is first
       * loaded (its promise forms' threads are the companion's);
       * setNativePath() of 'hello-addon/native' wins over it. A path into an
       * app.asar is looked for in app.asar.unpacked first.
       */
      HELLO_ADDON_PATH?: string;
    }
  }
}
