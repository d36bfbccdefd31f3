// The two Node.js globals the consumer uses, without @types/node.
declare const console: { log(...args: unknown[]): void };
declare const Buffer: { alloc(size: number): Uint8Array };
declare const process: { env: NodeJS.ProcessEnv };
