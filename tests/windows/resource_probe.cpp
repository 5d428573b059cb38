// A program linked like the product (GUI subsystem, wide entry, the
// product's resources) whose image the resource tests read.
int wmain() {
  return 0;
}
