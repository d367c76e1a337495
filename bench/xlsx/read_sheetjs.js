// Reads every cell of a workbook with the npm package xlsx; prints seconds and the cell count.
// Usage: node read_sheetjs.js PATH_TO_XLSX_PACKAGE FILE
const XLSX = require(process.argv[2]);
const start = process.hrtime.bigint();
const cpu = process.cpuUsage();
const wb = XLSX.readFile(process.argv[3]);
let cells = 0;
for (const name of wb.SheetNames) {
  const sheet = wb.Sheets[name];
  for (const address in sheet) {
    if (address[0] === "!") continue;
    cells++;
    void sheet[address].v;
  }
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const used = process.cpuUsage(cpu);
const cpuSeconds = (used.user + used.system) / 1e6;
console.log(JSON.stringify({total_s: Number(seconds.toFixed(3)), cpu_s: Number(cpuSeconds.toFixed(3)), cells}));
