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
