// Declarations of hello-addon/promises, also hello-addon's `promises`: the
// queries and actions as promises, with the synchronous forms' arguments and
// results. A bad argument gives a promise rejected with the TypeError that
// the synchronous form throws.
import type {
  AppEntry,
  AppInfo,
  AppListItem,
  AppsFolderItem,
  ListAppsOptions,
} from './index';

/** getAllAppList, read off the calling thread. */
export function getAllAppList(): Promise<AppListItem[]>;

/** getMultiAppInfo; the query is read at the call, before anything is queued. */
export function getMultiAppInfo<Q extends Record<string, string>>(
  query: Q,
): Promise<{ [K in keyof Q]: AppInfo }>;

/** getAppVersion: the application's "DisplayVersion", or "". */
export function getAppVersion(appName: string, regPath: string): Promise<string>;

/** getAppsFolderInfo: the shell's Apps-folder entries. */
export function getAppsFolderInfo(): Promise<AppsFolderItem[]>;

/** getDeviceId: the machine id, or "". */
export function getDeviceId(): Promise<string>;

/** getProductName: the computer's product name, or "". */
export function getProductName(): Promise<string>;

/** getDiskCapacity: free MiB on the path's drive, or -1. */
export function getDiskCapacity(diskPath: string): Promise<number>;

/**
 * startApp on one of two threads of the starts, so that a start waiting for
 * its elevation prompt holds up no query; further starts wait their turn.
 * Null at once when appName is not a string.
 */
export function startApp(appName: string): Promise<boolean>;
export function startApp(appName?: unknown): Promise<boolean | null>;

/** listApps, read off the calling thread; bad options reject with its TypeError. */
export function listApps(options?: ListAppsOptions): Promise<AppEntry[]>;

// The same functions as hello-addon's own.
export { installApp, uninstallApp, runInstaller, runUninstaller } from './index';
