# A one-pass line scrub of a GEDCOM tree: full numbers masked, notes that name research paths dropped.
# A floor for the share export, which also judges who is living and redacts their records.
# Usage: perl -CSD scrub_tree.pl < IN > OUT
use strict;
use warnings;

while (my $line = <STDIN>) {
  next if $line =~ m{^\d+ NOTE .*(?:research/|digs/)}i;
  $line =~ s{(?<![A-Za-z0-9])(?:\d{3}[-\s.\x{2010}-\x{2015}/]*\d{2}[-\s.\x{2010}-\x{2015}/]*(\d{4})|\d{5}(\d{4}))(?![A-Za-z0-9])}
            {"XXX-XX-" . ($1 // $2)}ge;
  print $line;
}
