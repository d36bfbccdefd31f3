// Declarations of the module's exports.

/** Level of a log record: 3 for information, 5 for errors. */
export type LogLevel = 3 | 5;

/**
 * Receives every log record: the source file that wrote it, its level, and
 * "main " or "thread " + operation + ":" + line + " " + message.
 */
export type LogCallback = (file: string, level: LogLevel, text: string) => void;

/** Free space on the drive of the path's first letter, in whole MiB; -1 on failure. */
export function getDiskCapacity(diskPath: string): number;

/** The machine identifier ("MachineGuid"), trimmed; empty when it cannot be read. */
export function getDeviceId(): string;

/** The computer's product name ("SystemProductName"), trimmed; empty when it cannot be read. */
export function getProductName(): string;

/**
 * The "DisplayVersion" of the application whose display name is exactly
 * appName; regPath, when not empty, names its Uninstall key first (root name,
 * backslash, path). Empty when not found or without a version.
 */
export function getAppVersion(appName: string, regPath: string): string;

/** What getMultiAppInfo gives for one name. */
export type AppInfo =
  | { Result: 'Fail' }
  | {
      Result: 'Success';
      DisplayName: string;
      DisplayVersion: string;
      /** From "DisplayIcon". */
      AppExecutePath: string;
      /** From "UninstallString". */
      AppUninstallPath: string;
    };

/**
 * Looks up each display name of query (its enumerable properties, inherited
 * ones included); each value is a registry path hint or "". Throws a
 * TypeError when a value is not a string.
 */
export function getMultiAppInfo(query: Record<string, string>): Record<string, AppInfo>;

/** One entry per Uninstall subkey with a display name: current user, all users, 32-bit. */
export function getAllAppList(): Array<{ DisplayName: string; DisplayVersion: string }>;

/** Makes callback the destination of every later log record. */
export function initLogger(callback: LogCallback): null;

/**
 * Gives a window an accent backdrop. windowHandle holds the native window
 * handle in its first 8 bytes (a Buffer from getNativeWindowHandle()).
 * True only when the window-composition call was made and succeeded.
 */
export function setComposition(
  windowHandle: ArrayBufferView,
  accentState?: number,
  gradientColor?: number,
): boolean;
