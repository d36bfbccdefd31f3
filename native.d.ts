/**
 * Where the native modules are, for packagers that move them out of the
 * package (`require('hello-addon/native')`; loading it loads no module).
 */

/**
 * Names the folder that holds both modules (`addon.node` and `apps.node`, or
 * `hello-addon.napi.node` and `hello-apps.napi.node`), or the main module's
 * file with the companion beside it. Call it before the first
 * `require('hello-addon')`; it wins over `HELLO_ADDON_PATH`, and throws once
 * the module is loaded. A wrong file is refused when the package loads.
 */
export function setNativePath(folderOrMainModule: string): void;

/** The targets that have a platform package: "win32-x64", "win32-ia32", "win32-arm64", "linux-x64". */
export const targets: readonly string[];

/** The platform package's name for a target: "hello-addon-win32-x64" and the like. */
export function platformPackage(platform: string, arch: string): string;
