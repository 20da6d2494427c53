"""The benchmark of morva-xfer: throughput, line efficiency, idle CPU, memory
and many transfers at once, over morva-line cables, side by side with lrzsz."""
