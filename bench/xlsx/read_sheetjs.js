// Reads every cell of a workbook with the npm package xlsx; prints seconds and the cell count.
// Usage: node read_sheetjs.js PATH_TO_XLSX_PACKAGE FILE
const XLSX = require(process.argv[2]);
const start = process.hrtime.bigint();
const cpu = process.cpuUsage();
const wb = XLSX.readFile(process.argv[3], {dense: true});
let cells = 0;
for (const name of wb.SheetNames) {
  const data = wb.Sheets[name]["!data"] || [];
  for (const row of data) if (row) for (const cell of row) if (cell) { cells++; void cell.v; }
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const used = process.cpuUsage(cpu);
const cpuSeconds = (used.user + used.system) / 1e6;
console.log(JSON.stringify({total_s: Number(seconds.toFixed(3)), cpu_s: Number(cpuSeconds.toFixed(3)), cells}));
