// Read a GEDCOM file and parse it whole with parse-gedcom; print the counts that vesk_bench_tool parse prints,
// so that bench/peers.sh can check that both sides read the same tree.
// Usage: node parse_gedcom.js FILE
"use strict";
const fs = require("fs");
const { parse } = require("parse-gedcom");

if (process.argv.length !== 3) {
  console.error("usage: node parse_gedcom.js FILE");
  process.exit(2);
}
const tree = parse(fs.readFileSync(process.argv[2], "utf8"));
const records = tree.children.length;
const individuals = tree.children.filter((node) => node.type === "INDI").length;
console.log(`records ${records} individuals ${individuals}`);
