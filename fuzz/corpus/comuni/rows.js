export const COMUNI = [
["A001","PD","ABANO TERME",1],
["A002","SY","CITTA' FINTA", 0],
["A003","X","",1],
];
