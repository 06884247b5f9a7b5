/*
 * Fixed English texts for the print dialog's forms. The model also uses some of them as data: the
 * job-state texts build StateText, and the odd and even texts are sent as page-set values.
 */
#pragma once
// The texts that the print dialog's forms set at run time. Group captions are the text with a
// blank before and after it.

namespace pellion::printer4lazstrconst {

inline constexpr const char* p4lrscancel = "Cancel";
inline constexpr const char* p4lrsprinterproperties = "Printer properties";
inline constexpr const char* p4lrsok = "Ok";
inline constexpr const char* p4lrsgeneral = "General";
inline constexpr const char* p4lrspapersize = "Paper size";
inline constexpr const char* p4lrspapertype = "Paper type";
inline constexpr const char* p4lrspapersource = "Paper source";
inline constexpr const char* p4lrsresolution = "Resolution";
inline constexpr const char* p4lrsorientation = "Orientation";
inline constexpr const char* p4lrsportrait = "Portrait";
inline constexpr const char* p4lrslandscape = "Landscape";
inline constexpr const char* p4lrsreverselandscape = "Reverse landscape";
inline constexpr const char* p4lrsreverseportrait = "Reverse portrait";
inline constexpr const char* p4lrsbanners = "Banners";
inline constexpr const char* p4lrsstart = "Start";
inline constexpr const char* p4lrsend = "End";
inline constexpr const char* p4lrspagespersheet = "Pages per sheet";
inline constexpr const char* p4lrsadvanced = "Advanced";
inline constexpr const char* p4lrsbuttonmorearrow = "More >>";
inline constexpr const char* p4lrsbuttonlessarrow = "<< Less";
// Each of the three states is followed by a blank and then the accepting or rejecting text; an
// unknown state shows only the latter.
inline constexpr const char* p4lrsjobstateready = "Ready";
inline constexpr const char* p4lrsjobstateprinting = "Printing";
inline constexpr const char* p4lrsjobstatestopped = "Stopped";
inline constexpr const char* p4lrsjobstateaccepting = "(Accepting jobs)";
inline constexpr const char* p4lrsjobstaterejecting = "(Rejecting jobs)";
inline constexpr const char* p4lrsallpages = "All";
// WriteJobOptions also sends these two texts as the values of the page-set job option.
inline constexpr const char* p4lrspageodd = "Odd";
inline constexpr const char* p4lrspageeven = "Even";

} // namespace pellion::printer4lazstrconst
