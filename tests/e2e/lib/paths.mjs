import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..', '..');
export const buildDir = resolve(process.env.BUILD_DIR ?? join(repoRoot, 'build'));
export const driverPath = join(buildDir, 'tovrell-driver');
export const relayPath = join(buildDir, 'tovrell-relay');
export const webDist = join(repoRoot, 'web', 'dist');

export function missingBinaries() {
  return [driverPath, relayPath].filter((p) => !existsSync(p));
}
