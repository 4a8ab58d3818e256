// DuckDB's NDJSON reader writing CSV, the peer bench/vs_floor.sh times next to dunmarrow:
//   node bench/duckdb_csv.mjs MODULES_DIR INPUT OUTPUT [FORMAT]
// MODULES_DIR is the folder that holds node_modules/@duckdb/node-api (bench/.node, which
// vs_floor.sh fills from the npm registry). DuckDB uses every core; nested members stay
// nested (written as DuckDB's text of a struct or list), so the CSV is not dunmarrow's.
import { createRequire } from 'node:module';
import { join } from 'node:path';

// FORMAT is read_json's: newline_delimited (the default) or array.
const [modulesDir, input, output, format = 'newline_delimited'] = process.argv.slice(2);
if (!output) {
  console.error('usage: node duckdb_csv.mjs MODULES_DIR INPUT OUTPUT [FORMAT]');
  process.exit(2);
}
const require = createRequire(join(modulesDir, 'package.json'));
const { DuckDBInstance } = require('@duckdb/node-api');

const quoted = (text) => "'" + text.replaceAll("'", "''") + "'";
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(
  `COPY (SELECT * FROM read_json(${quoted(input)}, format = ${quoted(format)})) ` +
  `TO ${quoted(output)} (FORMAT csv, HEADER)`);
connection.closeSync?.();
